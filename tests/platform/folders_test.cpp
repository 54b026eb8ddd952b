#include <filesystem>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace {

TEST(Folders, EveryRootMovesBelowTheTestRoot) {
  veska_test::TestRoot root;
  const std::string base = root.path().string();
  std::wstring user, machine;
  ASSERT_TRUE(SHGetSpecialFolderPathW(&user, CSIDL_LOCAL_APPDATA, FALSE));
  ASSERT_TRUE(SHGetSpecialFolderPathW(&machine, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(platform::ToUtf8(user), base + "/user/data");
  EXPECT_EQ(platform::ToUtf8(machine), base + "/machine");
  EXPECT_TRUE(std::filesystem::is_directory(base + "/user/data")) << "made on first use, as on Windows";
  EXPECT_EQ(platform::UserConfigRoot(), base + "/user/config");
  EXPECT_EQ(platform::RuntimeRoot(), base + "/run");
  EXPECT_EQ(platform::MachineLockRoot(), base + "/locks");
  EXPECT_EQ(platform::HivePath(HKEY_CURRENT_USER), base + "/user/config/veska/HKCU.reg");
  EXPECT_EQ(platform::HivePath(HKEY_LOCAL_MACHINE), base + "/machine/veska/HKLM.reg");
  std::wstring other;
  EXPECT_FALSE(SHGetSpecialFolderPathW(&other, 0x05, TRUE));
}

}  // namespace
