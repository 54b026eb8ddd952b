/*
 * Checks where GetExpansionLimits takes its numbers from: built-in defaults, registry values that
 * replace them, and environment variables that win over both, with separate names for update
 * modules and update info.
 */
#include "common/package/expansion_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base/registry_keys.h"
#include "support/reg_values.h"
#include "support/test_root.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
const wchar_t* const kKey = kExtractionKey;

TEST(ExpansionLimits, DefaultsEnvironmentAndRegistry) {
  veska_test::TestRoot root;
  // The defaults have to be read first, before the writes below change what the registry answers.
  auto module = GetExpansionLimits(ExpansionKind::UpdateModule);
  EXPECT_EQ(module.maxFiles, 65535u);
  EXPECT_EQ(module.maxTotalBytes, 8192 * kMiB);
  EXPECT_EQ(module.maxFileBytes, 4096 * kMiB);
  auto info = GetExpansionLimits(ExpansionKind::UpdateInfo);
  EXPECT_EQ(info.maxFiles, 64u);
  EXPECT_EQ(info.maxTotalBytes, 512 * kMiB);
  EXPECT_EQ(info.maxFileBytes, 512 * kMiB);

  // The registry, then the environment before it; each kind reads its own names.
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kKey, L"MaxFiles", veska_test::RegDword(10)), ERROR_SUCCESS);
  // A number stored as text is accepted like a DWORD, and sizes count in MiB: "3" becomes 3 *
  // 1048576 = 3145728 bytes.
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kKey, L"InfoMaxTotalMB", veska_test::RegString(L"3")),
            ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kKey, L"MaxFileMB", veska_test::RegString(L"x")),
            ERROR_SUCCESS);
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateModule).maxFiles, 10u);
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateModule).maxFileBytes, 4096 * kMiB);  // not a number: default
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateInfo).maxFiles, 64u);
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateInfo).maxTotalBytes, 3 * kMiB);
  ::setenv("VESKA_EXPAND_MAX_FILES", "0", 1);  // 0 switches the limit off
  ::setenv("VESKA_INFO_EXPAND_MAX_FILE_MB", "7", 1);
  // The registry still holds 10 here, so reading 0 shows that the variable wins and that 0 counts
  // as a value, not as a missing one.
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateModule).maxFiles, 0u);
  EXPECT_EQ(GetExpansionLimits(ExpansionKind::UpdateInfo).maxFileBytes, 7 * kMiB);
  ::unsetenv("VESKA_EXPAND_MAX_FILES");
  ::unsetenv("VESKA_INFO_EXPAND_MAX_FILE_MB");
}

}  // namespace
