// Whole-folder and file copies that take their name only when complete.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "platform/folder_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

using veska_test::FileTree;
using veska_test::WriteBytes;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

int TempEntries(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().rfind("VSK", 0) == 0;
  return n;
}

TEST(FolderCopy, TheTargetBecomesAnExactCopyOrStaysAsItWas) {
  veska_test::TestRoot root;
  const fs::path src = root.path() / "src";
  WriteBytes(src / "a.txt", "alpha");
  WriteBytes(src / "sub/b.bin", std::string(3 << 20, 'b'));  // more than one buffer
  fs::create_symlink("/etc/passwd", src / "link");
  ::chmod((src / "a.txt").c_str(), 0640);
  const std::map<std::string, std::string> expected = FileTree(src);
  ASSERT_EQ(expected.size(), 2u);  // the link is not a regular file here either

  struct Case {
    const char* name;
    std::function<void(const fs::path& to)> prepare;
    fs::path from;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"new name", [](const fs::path&) {}, src, true},
      {"replaces a folder with other files",
       [](const fs::path& to) {
         WriteBytes(to / "old.txt", "old");
         WriteBytes(to / "a.txt", "stale");
       },
       src, true},
      {"missing source keeps the old folder", [](const fs::path& to) { WriteBytes(to / "old.txt", "old"); },
       root.path() / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = root.path() / c.name;
    fs::create_directories(parent);
    const fs::path to = parent / "module";
    c.prepare(to);
    const auto before = FileTree(to);
    const LONG rc = platform::CopyFolderReplacing(W(c.from), W(to));
    EXPECT_EQ(rc == ERROR_SUCCESS, c.ok) << rc;
    EXPECT_EQ(FileTree(to), c.ok ? expected : before);
    EXPECT_EQ(TempEntries(parent), 0);
    if (c.ok) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(to / "link")));
      EXPECT_EQ(fs::status(to / "a.txt").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
  }
}

TEST(FolderCopy, CopyFileReplacesItsTargetOrLeavesIt) {
  veska_test::TestRoot root;
  WriteBytes(root.path() / "from", "new table");
  WriteBytes(root.path() / "to", "old table");
  EXPECT_EQ(platform::CopyFileReplacing(W(root.path() / "from"), W(root.path() / "to")), ERROR_SUCCESS);
  EXPECT_EQ(FileTree(root.path())["to"], "new table");
  EXPECT_NE(platform::CopyFileReplacing(W(root.path() / "none"), W(root.path() / "to")), ERROR_SUCCESS);
  EXPECT_EQ(FileTree(root.path())["to"], "new table");
  EXPECT_NE(platform::CopyFileReplacing(W(root.path() / "from"), W(root.path() / "no/such/folder/to")),
            ERROR_SUCCESS);
  EXPECT_EQ(TempEntries(root.path()), 0);
}

// A process that replaces a folder again and again, killed at random
// moments: the folder is always one of the two complete versions.
TEST(FolderCopy, AKilledCopyNeverLeavesAPartialFolder) {
  veska_test::TestRoot root;
  const fs::path a = root.path() / "a", b = root.path() / "b", to = root.path() / "out" / "module";
  for (int i = 0; i < 40; ++i) {
    WriteBytes(a / ("f" + std::to_string(i)), std::string(64 * 1024, static_cast<char>('a' + i % 26)));
    WriteBytes(b / ("f" + std::to_string(i)), std::string(32 * 1024 + i, 'B'));
  }
  WriteBytes(b / "extra/only-in-b", "b");
  fs::create_directories(to.parent_path());
  ASSERT_EQ(platform::CopyFolderReplacing(W(a), W(to)), ERROR_SUCCESS);
  const auto treeA = FileTree(a), treeB = FileTree(b);

  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  std::printf("seed %u\n", seed);
  std::mt19937 gen(seed);
  for (int round = 0; round < 50; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) platform::CopyFolderReplacing(W(i % 2 ? a : b), W(to));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(gen)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto now = FileTree(to);
    ASSERT_TRUE(now == treeA || now == treeB) << "seed " << seed << " round " << round << ": " << now.size()
                                              << " files";
  }
  // What the killed copies left under temp names goes; the folder stays.
  const auto last = FileTree(to);
  WriteBytes(to.parent_path() / "VSK-not-a-temp.TMP", "kept");
  platform::RemoveLeftoverTempEntries(W(to.parent_path()));
  EXPECT_EQ(TempEntries(to.parent_path()), 1);
  EXPECT_TRUE(fs::exists(to.parent_path() / "VSK-not-a-temp.TMP"));
  EXPECT_EQ(FileTree(to), last);
}

// From now on in this process copy_file_range fails with rangeError and a
// FICLONE ioctl with EOPNOTSUPP, as on file systems (or pairs of them)
// that offer neither. False when the filter could not be set.
bool RefuseCopyOffload(int rangeError) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(rangeError) & SECCOMP_RET_DATA)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(FICLONE), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return false;
  return ::copy_file_range(-1, nullptr, -1, nullptr, 1, 0) < 0 && errno == rangeError;
}

// Where the kernel cannot move the data itself the copy falls back to
// read/write and is just as exact; a real error of copy_file_range fails
// the copy and leaves the target as it was.
TEST(FolderCopy, WithoutCopyOffloadTheDataIsReadAndWritten) {
  veska_test::TestRoot root;
  const fs::path src = root.path() / "src";
  WriteBytes(src / "Setup.exe", std::string((3 << 20) + 17, 's'));  // several buffers and a piece
  WriteBytes(src / "empty.txt", "");
  WriteBytes(src / "sub/readme.txt", "readme");
  const auto expected = FileTree(src);
  struct Case {
    int rangeError;
    bool ok;
  };
  const std::vector<Case> cases = {{EXDEV, true}, {EOPNOTSUPP, true}, {ENOSYS, true}, {EINVAL, true}, {EIO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rangeError);
    const fs::path parent = root.path() / ("to-" + std::to_string(c.rangeError));
    const fs::path to = parent / "module";
    WriteBytes(to / "old.txt", "old");
    const auto before = FileTree(to);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!RefuseCopyOffload(c.rangeError)) ::_exit(3);
      ::_exit(platform::CopyFolderReplacing(W(src), W(to)) == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "the filter was not set";
    EXPECT_EQ(WEXITSTATUS(status) == 0, c.ok);
    EXPECT_EQ(FileTree(to), c.ok ? expected : before);
    EXPECT_EQ(TempEntries(parent), 0);
  }
}

// From now on in this process renameat2 with RENAME_EXCHANGE fails with
// EINVAL, as on SMB, NFS and FUSE folders. False when the filter could not
// be set.
bool RefuseRenameFlags(unsigned flags) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, flags, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Copies src over each of names in parent in a child process whose
// renameat2 refuses the rename flags refused, with what the probe then
// finds. The child's exit status: 0 copied, 1 a copy failed, 3 the filter
// was not set, 4 the probe still found a refused flag.
int CopyWithRenameFlagsRefused(unsigned refused, const fs::path& src, const fs::path& parent,
                               const std::vector<std::string>& names) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!RefuseRenameFlags(refused)) ::_exit(3);
    const platform::CFolderAbilities abilities = platform::ProbeFolder(W(parent));
    if ((abilities.exchange && (refused & RENAME_EXCHANGE)) || (abilities.noReplace && (refused & RENAME_NOREPLACE)))
      ::_exit(4);
    for (const std::string& name : names)
      if (platform::CopyFolderReplacing(W(src), W(parent / name), true, abilities) != ERROR_SUCCESS) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Without an exchange rename the probe says so, and an existing folder is
// still replaced whole: the old one moves aside under a temp name, the copy
// takes the name, the old one goes; nothing is left behind. Without any
// renameat2 flag (as smbnetfs) the copy still takes a free name, the place
// of an empty folder (made before the copy) and that of a full one.
TEST(FolderCopy, WithoutRenameFlagsTheOldFolderStillGoesWhole) {
  veska_test::TestRoot root;
  const fs::path src = root.path() / "src";
  WriteBytes(src / "Setup.exe", "new setup");
  WriteBytes(src / "sub/readme.txt", "readme");
  const auto expected = FileTree(src);
  struct Case {
    const char* what;
    unsigned refused;
  };
  for (const Case& c : {Case{"no exchange", RENAME_EXCHANGE},
                        Case{"no flags", RENAME_EXCHANGE | RENAME_NOREPLACE | RENAME_WHITEOUT}}) {
    SCOPED_TRACE(c.what);
    const fs::path parent = root.path() / c.what;
    fs::create_directories(parent / "empty");
    WriteBytes(parent / "full/old.txt", "old");
    EXPECT_EQ(CopyWithRenameFlagsRefused(c.refused, src, parent, {"free", "empty", "full"}), 0);
    for (const char* name : {"free", "empty", "full"}) EXPECT_EQ(FileTree(parent / name), expected) << name;
    EXPECT_EQ(TempEntries(parent), 0);
  }
}

// A folder's default ACL (minimal: owner rwx, group r-x, others nothing).
bool SetDefaultAcl(const fs::path& dir) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  struct {
    std::uint32_t version = 2;
    Entry entries[3] = {{0x01, 7, ~0u}, {0x04, 5, ~0u}, {0x20, 0, ~0u}};
  } acl;
  return ::setxattr(dir.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// What a delivery folder's copies get, whatever the umask: files 0644,
// folders 0755; below a setgid folder the folders keep the bit (and the
// group); a folder with a default ACL decides by it. A folder already
// identical to the source is left as it is (same inodes), only its modes
// are set.
TEST(FolderCopy, CopiesGetTheModesTheDeliveryFolderAsksFor) {
  veska_test::TestRoot root;
  const fs::path src = root.path() / "src";
  WriteBytes(src / "Setup.exe", "setup");
  WriteBytes(src / "sub/readme.txt", "readme");
  ::chmod((src / "Setup.exe").c_str(), 0600);
  ::chmod((src / "sub").c_str(), 0700);
  const mode_t old = ::umask(077);
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> prepare;
    unsigned file, folder;
  };
  const std::vector<Case> cases = {
      {"plain", [](const fs::path&) { return true; }, 0644, 0755},
      {"setgid", [](const fs::path& d) { return ::chmod(d.c_str(), 02755) == 0; }, 0644, 02755},
      {"default ACL", SetDefaultAcl, 0640, 0750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path parent = root.path() / c.name;
    fs::create_directories(parent);
    if (!c.prepare(parent)) {
      std::printf("%s: the folder could not be prepared here, left out\n", c.name);
      continue;
    }
    const fs::path to = parent / "module";
    const platform::CFolderAbilities abilities = platform::ProbeFolder(W(parent));
    ASSERT_EQ(platform::CopyFolderReplacing(W(src), W(to), true, abilities, true), ERROR_SUCCESS);
    const auto mode = [](const fs::path& p) {
      struct stat st;
      return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    EXPECT_EQ(mode(to / "Setup.exe"), c.file);
    EXPECT_EQ(mode(to / "sub/readme.txt"), c.file);
    EXPECT_EQ(mode(to / "sub"), c.folder);
    EXPECT_EQ(mode(to), c.folder);
    // Identical: left as it is, its modes set again where they were changed.
    struct stat before;
    ASSERT_EQ(::lstat((to / "Setup.exe").c_str(), &before), 0);
    ::chmod((to / "Setup.exe").c_str(), 0600);
    ASSERT_EQ(platform::CopyFolderReplacing(W(src), W(to), true, abilities, true), ERROR_SUCCESS);
    struct stat after;
    ASSERT_EQ(::lstat((to / "Setup.exe").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.file == 0644) {
      EXPECT_EQ(mode(to / "Setup.exe"), c.file);
    }
    EXPECT_EQ(TempEntries(parent), 0);
  }
  ::umask(old);
}

}  // namespace
