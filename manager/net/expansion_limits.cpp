/*
 * Works out how many files and bytes a cabinet may expand to, with one set of limits for update
 * modules and another for everything else. Each limit is looked up on its own by Setting: the
 * environment variable first, then the registry, then the default in the Names table.
 */
#include "manager/net/expansion_limits.h"

#include <cstdlib>
#include <string>

#include "platform/registry.h"
#include "platform/strformat.h"

namespace {

const wchar_t kExtractionKey[] = L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\Extraction";

// A whole decimal number of at most 10 digits, or -1.
long long ParseNumber(const std::wstring& text) {
  // Ten digits cannot overflow the result, which is at most 9999999999; a sign or a blank makes
  // the text invalid.
  if (text.empty() || text.size() > 10) return -1;
  long long v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return -1;
    v = v * 10 + (c - L'0');
  }
  return v;
}

// Text that is not a number counts as absent: a variable set to 12x falls through to the registry,
// and a bad string there to fallback. 0 is a valid number and is returned.
std::uint64_t Setting(const char* variable, const wchar_t* valueName, std::uint64_t fallback) {
  if (const char* env = std::getenv(variable)) {
    long long v = ParseNumber(platform::FromUtf8(env));
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  platform::RegValue value;
  if (platform::RegReadValue(HKEY_LOCAL_MACHINE, kExtractionKey, valueName, &value) != ERROR_SUCCESS) return fallback;
  // The bytes are stored lowest first: 00 20 00 00 gives 8192.
  if (value.type == REG_DWORD && value.data.size() == 4)
    return static_cast<std::uint64_t>(value.data[0]) | static_cast<std::uint64_t>(value.data[1]) << 8 |
           static_cast<std::uint64_t>(value.data[2]) << 16 | static_cast<std::uint64_t>(value.data[3]) << 24;
  if (value.type == REG_SZ) {
    std::wstring text;
    // Two bytes make one UTF-16 unit, low byte first. Testing i + 1 avoids size() - 1, which would
    // wrap on empty data.
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
      wchar_t c = static_cast<wchar_t>(value.data[i] | (value.data[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    long long v = ParseNumber(text);
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return fallback;
}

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
  platform::CabinetOptions o;
  const std::uint64_t files = Setting(n.filesVariable, n.filesValue, n.files);
  // Ten digits can exceed 32 bits, so a setting of 9999999999 becomes 4294967295 instead of
  // wrapping.
  o.maxFiles = files > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(files);
  // The setting counts MiB: 8192 becomes 8589934592 bytes, and even 9999999999 still fits in 64
  // bits.
  o.maxTotalBytes = Setting(n.totalVariable, n.totalValue, n.totalMB) * kMiB;
  o.maxFileBytes = Setting(n.fileVariable, n.fileValue, n.fileMB) * kMiB;
  return o;
}
