// Starting a program as administrator, exit codes across processes, and the
// private folder the updater runs its installer from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/elevation.h"
#include "platform/exit_status.h"
#include "platform/private_folder.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Checks how a command line is built for root and for other users, how a child's exit status
// becomes a started flag and an exit code, and how the private temporary folder is made, guarded
// and removed. The pkexec cases run a small shell script in its place, so no authentication dialog
// is needed. The folder tests use real permissions and links below a test root.
TEST(Elevation, RootStartsDirectlyAnyoneElseThroughPkexec) {
  const std::vector<std::wstring> args = {L"-INI", L"/var/lib/x/Setup.ini"};
  const platform::CommandLine direct = platform::ElevatedCommandLine(L"/usr/bin/Renewgate", args, true);
  EXPECT_EQ(direct.program, L"/usr/bin/Renewgate");
  EXPECT_EQ(direct.args, args);
  const platform::CommandLine asked = platform::ElevatedCommandLine(L"/usr/bin/Renewgate", args, false);
  EXPECT_EQ(asked.program, L"pkexec");
  EXPECT_EQ(asked.args, (std::vector<std::wstring>{L"/usr/bin/Renewgate", L"-INI", L"/var/lib/x/Setup.ini"}));
  // Compared with the effective user id, so the check holds whether or not the tests run as root.
  EXPECT_EQ(platform::IsAdministrator(), ::geteuid() == 0);
}

TEST(Elevation, PkexecRefusalsCountAsNotStarted) {
  veska_test::TestRoot root;
  // A script stands in for pkexec and is rewritten on each pass to exit with the status under
  // test.
  const fs::path fake = root.path() / "pkexec";
  struct Case {
    int pkexecStatus;
    bool viaPkexec;
    bool started;
    int exitCode;
  } cases[] = {
      {126, true, false, -1},  // authentication dialog dismissed
      {127, true, false, -1},  // not authorised
      {0, true, true, 0},      // the program ran and succeeded
      {5, true, true, 5},      // the program ran and reported 5
      {126, false, true, 126}, // a program started directly keeps its status
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pkexecStatus);
    std::ofstream(fake) << "#!/bin/sh\nexit " << c.pkexecStatus << "\n";
    // A file made by ofstream has no execute bit, so the script could not be started without this.
    fs::permissions(fake, fs::perms::owner_all);
    const platform::ProcessResult r =
        platform::RunElevatedCommand({platform::FromUtf8(fake.string()), {L"/usr/bin/Renewgate"}}, c.viaPkexec);
    EXPECT_EQ(r.started, c.started);
    // The -1 in the refused cases is only a filler: an exit code is compared only when the program
    // counts as started.
    if (c.started) {
      EXPECT_EQ(r.exitCode, c.exitCode);
    }
  }
  const platform::ProcessResult missing = platform::RunElevatedCommand({L"/nonexistent/pkexec", {}}, true);
  EXPECT_FALSE(missing.started);
}

TEST(ExitStatus, WindowsCodesAcrossAProcessBoundary) {
  // A process exit status keeps only eight bits. 3010 is 11 * 256 + 194, so it travels as 194 and
  // is mapped back to 3010. 0x80004005 also keeps its low byte, 5, but reads back as plain 5, so
  // the original code is lost.
  struct Case {
    DWORD code;
    int status;
    DWORD readBack;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {160, 160, 160}, {3010, 194, 3010}, {0x80004005, 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ExitStatusForCode(c.code), c.status) << c.code;
    EXPECT_EQ(platform::ExitCodeForStatus(c.status), c.readBack) << c.code;
  }
}

TEST(PrivateTempFolder, OnlyTheUserReachesItAndItGoesAway) {
  veska_test::TestRoot root;
  const std::wstring parent = platform::FromUtf8(root.path().string());
  std::string made;
  {
    // The inner block ends the folder object's life, and its destructor must remove the whole
    // tree. The path is copied to made beforehand so it can still be checked afterwards.
    platform::CPrivateTempFolder folder;
    ASSERT_TRUE(folder.Create(parent));
    made = platform::ToUtf8(folder.Path());
    struct stat st;
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    // The mask includes the set-id and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    fs::create_directories(fs::path(made) / "sub");
    std::ofstream(fs::path(made) / "sub" / "Setup.exe") << "x";
    // A link inside is removed, not what it points to.
    std::ofstream(root.path() / "outside") << "keep";
    fs::create_symlink(root.path() / "outside", fs::path(made) / "link");
    const std::wstring installer = platform::FromUtf8((fs::path(made) / "sub" / "Setup.exe").string());
    EXPECT_TRUE(platform::MakeOwnerExecutable(installer));
    EXPECT_EQ(fs::status(fs::path(made) / "sub" / "Setup.exe").permissions(), fs::perms::owner_all);
    // Refused for being a link, although it points to a regular file.
    EXPECT_FALSE(platform::MakeOwnerExecutable(platform::FromUtf8((fs::path(made) / "link").string())));
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(root.path() / "outside"));
}

TEST(PrivateTempFolder, UnsafeParentsAreRefused) {
  veska_test::TestRoot root;
  struct Case {
    const char* name;
    fs::perms perms;
    bool link;
    bool accepted;
  } cases[] = {
      {"private", fs::perms::owner_all, false, true},
      {"sticky and open to all", fs::perms::all | fs::perms::sticky_bit, false, true},
      {"open to all", fs::perms::all, false, false},
      {"open to the group", fs::perms::owner_all | fs::perms::group_all, false, false},
      {"a link to a private folder", fs::perms::owner_all, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = root.path() / c.name;
    fs::create_directories(dir);
    // Set explicitly after creation, so the umask cannot narrow the mode being tested.
    fs::permissions(dir, c.perms);
    // The folder behind the link has the same mode as the accepted private case, so only the link
    // can cause the refusal.
    if (c.link) {
      fs::create_directory_symlink(dir, root.path() / (std::string(c.name) + "-link"));
      dir = root.path() / (std::string(c.name) + "-link");
    }
    platform::CPrivateTempFolder folder;
    EXPECT_EQ(folder.Create(platform::FromUtf8(dir.string())), c.accepted);
  }
  platform::CPrivateTempFolder missing;
  EXPECT_FALSE(missing.Create(L"/nonexistent-folder"));
}

}  // namespace
