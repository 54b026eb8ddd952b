/*
 * Checks where the platform's folders lie: with a test root in place, the user, machine, runtime
 * and lock folders and both registry hive files are below it. With VESKA_ROOT unset, the runtime
 * folder comes from XDG_RUNTIME_DIR and is given only if it is private. The paths depend on the
 * process environment, so the second test puts back both variables it changes.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace {

TEST(Folders, EveryRootMovesBelowTheTestRoot) {
  veska_test::TestRoot root;
  const std::string base = root.path().string();
  std::wstring user, machine;
  // FALSE asks not to create the folder, yet the user folder is expected to exist afterwards.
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

// The runtime folder holds the hand-over socket: it must be the user's alone,
// wherever it comes from (XDG_RUNTIME_DIR here), or there is none.
TEST(Folders, RuntimeFolderIsRefusedUnlessItIsPrivate) {
  veska_test::TestRoot root;
  const std::string base = root.path().string();
  struct Case {
    const char* what;
    mode_t mode;
    bool link;
    bool foreignOwner;
    bool usable;
  };
  const Case cases[] = {
      {"0700", 0700, false, false, true},   {"0710", 0710, false, false, false},
      {"0755", 0755, false, false, false},  {"a link to a private folder", 0700, true, false, false},
      {"another user's", 0700, false, true, false},
  };
  const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because a later setenv or unsetenv may invalidate the pointer getenv gave.
  const std::string savedXdg = oldXdg ? oldXdg : "";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreignOwner && ::geteuid() != 0) continue;  // only root can give a folder away
    const std::string real = base + "/xdg" + std::to_string(n++);
    std::filesystem::create_directories(real);
    // Set apart from the creation, whose mode the umask would cut down.
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.foreignOwner) {
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    std::string given = real;
    if (c.link) {
      given = real + "-link";
      std::filesystem::create_directory_symlink(real, given);
    }
    ::unsetenv("VESKA_ROOT");
    ::setenv("XDG_RUNTIME_DIR", given.c_str(), 1);
    // Asked while VESKA_ROOT is unset, as the test root would otherwise decide the answer. The
    // result is kept and checked only after the root is back.
    const std::string folder = platform::RuntimeRoot();
    ::setenv("VESKA_ROOT", base.c_str(), 1);
    EXPECT_EQ(folder, c.usable ? given : std::string());
  }
  // A variable that was unset is removed again, not left behind as an empty string.
  if (oldXdg) ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
