/*
 * Builds the cabinet limits from one of two name-and-default tables, picked by kind. Each number
 * is looked up through MachineNumberSetting, then converted to the units of CabinetOptions, with
 * oversized values clamped so that they cannot wrap.
 */
#include "common/package/expansion_limits.h"

#include <algorithm>

#include "common/base/registry_keys.h"
#include "common/package/trust_settings.h"

namespace {

struct Names {
  const char* filesVariable;
  const wchar_t* filesValue;
  const char* totalVariable;
  const wchar_t* totalValue;
  const char* fileVariable;
  const wchar_t* fileValue;
  std::uint64_t files, totalMB, fileMB;
};

constexpr Names kModule{"VESKA_EXPAND_MAX_FILES", L"MaxFiles", "VESKA_EXPAND_MAX_TOTAL_MB", L"MaxTotalMB",
                        "VESKA_EXPAND_MAX_FILE_MB", L"MaxFileMB", 65535, 8192, 4096};
constexpr Names kInfo{"VESKA_INFO_EXPAND_MAX_FILES", L"InfoMaxFiles", "VESKA_INFO_EXPAND_MAX_TOTAL_MB",
                      L"InfoMaxTotalMB", "VESKA_INFO_EXPAND_MAX_FILE_MB", L"InfoMaxFileMB", 64, 512, 512};

}  // namespace

platform::CabinetOptions GetExpansionLimits(ExpansionKind kind) {
  const Names& n = kind == ExpansionKind::UpdateModule ? kModule : kInfo;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The largest MiB count whose bytes still fit 64 bits, 2^44 - 1. Uncapped, a setting of 2^44
  // would multiply to 0 and so switch the limit off.
  constexpr std::uint64_t kMaxMB = ~std::uint64_t{0} / kMiB;
  auto setting = [](const char* variable, const wchar_t* value, std::uint64_t fallback) {
    return MachineNumberSetting(variable, kExtractionKey, value, fallback);
  };
  platform::CabinetOptions o;
  const std::uint64_t files = setting(n.filesVariable, n.filesValue, n.files);
  // Clamped before narrowing, since a plain cast would turn 4294967296 into 0, meaning no limit.
  o.maxFiles = files > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(files);
  o.maxTotalBytes = std::min(setting(n.totalVariable, n.totalValue, n.totalMB), kMaxMB) * kMiB;
  o.maxFileBytes = std::min(setting(n.fileVariable, n.fileValue, n.fileMB), kMaxMB) * kMiB;
  return o;
}
