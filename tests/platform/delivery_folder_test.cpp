// A folder other users write into, held open: names in it are never
// followed, FIFOs never waited on, folders it makes are readable by every
// client, and a module folder is kept only when it is wholly the caller's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/delivery_folder.h"
#include "platform/folder_copy.h"
#include "platform/strformat.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;

using platform::CDeliveryFolder;
using platform::CEntryStat;
using platform::EFolderRead;
using veska_test::WriteBytes;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

unsigned ModeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(DeliveryFolder, ReadsOnlyRegularFilesOfItsOwnWithinTheBound) {
  veska_test::TestRoot root;
  const fs::path dir = root.path() / "delivery", outside = root.path() / "outside";
  WriteBytes(dir / "table", "table");
  WriteBytes(dir / "large", std::string(100, 'x'));
  WriteBytes(dir / "sub/file", "below");
  WriteBytes(outside / "file", "outside");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((outside / "fifo").c_str(), 0666), 0);
  fs::create_symlink(outside / "file", dir / "link");
  fs::create_symlink(outside / "fifo", dir / "link-to-fifo");
  fs::create_directory_symlink(outside, dir / "folder-link");
  CDeliveryFolder folder;
  ASSERT_EQ(folder.Open(W(dir)), ERROR_SUCCESS);
  struct Case {
    const wchar_t* name;
    EFolderRead read;
    CEntryStat::EKind kind;
    const char* bytes;
  };
  const Case cases[] = {
      {L"table", EFolderRead::kRead, CEntryStat::kFile, "table"},
      {L"large", EFolderRead::kTooLarge, CEntryStat::kFile, ""},
      {L"fifo", EFolderRead::kNotRegular, CEntryStat::kOther, ""},
      {L"link", EFolderRead::kNotRegular, CEntryStat::kOther, ""},
      {L"link-to-fifo", EFolderRead::kNotRegular, CEntryStat::kOther, ""},
      {L"folder-link", EFolderRead::kNotRegular, CEntryStat::kOther, ""},
      {L"sub", EFolderRead::kNotRegular, CEntryStat::kFolder, ""},
      {L"missing", EFolderRead::kMissing, CEntryStat::kMissing, ""},
      {L"sub/file", EFolderRead::kFailed, CEntryStat::kMissing, ""},  // one name only
      {L"folder-link/file", EFolderRead::kFailed, CEntryStat::kMissing, ""},
      {L"..", EFolderRead::kFailed, CEntryStat::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.name));
    std::string bytes = "not cleared";
    EXPECT_EQ(folder.ReadFile(c.name, 10, &bytes), c.read);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(folder.Stat(c.name).kind, c.kind);
  }
  // Below a folder only through that folder, and never through a link.
  CDeliveryFolder sub;
  EXPECT_EQ(folder.OpenFolder(L"folder-link", &sub), platform::ERROR_DIRECTORY);
  ASSERT_EQ(folder.OpenFolder(L"sub", &sub), ERROR_SUCCESS);
  std::string bytes;
  EXPECT_EQ(sub.ReadFile(L"file", 10, &bytes), EFolderRead::kRead);
  EXPECT_EQ(bytes, "below");
  std::map<std::wstring, CEntryStat> files;
  ASSERT_TRUE(folder.FilesBelow(L"sub", &files));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, L"file");
  EXPECT_EQ(files.begin()->second.size, 5u);
  EXPECT_FALSE(folder.FilesBelow(L"folder-link", &files));
  // Removing a link removes the link, not what it names.
  EXPECT_EQ(folder.RemoveFile(L"link"), ERROR_SUCCESS);
  EXPECT_EQ(folder.RemoveFolder(L"folder-link"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(outside / "file"));
  EXPECT_TRUE(fs::is_symlink(dir / "folder-link"));
}

// The folder is the one opened: a link at its path is refused, and once
// open, its path being swapped for a link leads nowhere else.
TEST(DeliveryFolder, HoldsTheFolderItOpenedItself) {
  veska_test::TestRoot root;
  const fs::path dir = root.path() / "delivery", other = root.path() / "other";
  WriteBytes(dir / "table", "mine");
  WriteBytes(other / "table", "other");
  fs::create_directory_symlink(dir, root.path() / "link");
  WriteBytes(root.path() / "file", "");
  CDeliveryFolder folder;
  EXPECT_EQ(folder.Open(W(root.path() / "link")), platform::ERROR_DIRECTORY);
  EXPECT_EQ(folder.Open(W(root.path() / "link") + L"/"), platform::ERROR_DIRECTORY);
  EXPECT_EQ(folder.Open(W(root.path() / "file")), platform::ERROR_DIRECTORY);
  EXPECT_EQ(folder.Open(W(root.path() / "missing")), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(folder.Open(W(dir)), ERROR_SUCCESS);
  fs::rename(dir, root.path() / "moved");
  fs::create_directory_symlink(other, dir);
  std::string bytes;
  ASSERT_EQ(folder.ReadFile(L"table", 10, &bytes), EFolderRead::kRead);
  EXPECT_EQ(bytes, "mine");
}

// Folders it makes get 0755 whatever the umask, the setgid bit below a
// setgid folder; one that is there already is left as it is.
TEST(DeliveryFolder, MakesFoldersEveryClientCanRead) {
  veska_test::TestRoot root;
  const mode_t old = ::umask(077);
  const fs::path group = root.path() / "group";
  fs::create_directories(group);
  ASSERT_EQ(::chmod(group.c_str(), 02775), 0);
  CDeliveryFolder made;
  bool created = false;
  ASSERT_EQ(made.Create(W(root.path() / "made"), &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  EXPECT_EQ(ModeOf(root.path() / "made"), 0755u);
  EXPECT_EQ(made.CreateFolder(L"module"), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(root.path() / "made/module"), 0755u);
  CDeliveryFolder below;
  ASSERT_EQ(below.Create(W(group / "made"), &created), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(group / "made"), 02755u);
  fs::create_directories(root.path() / "kept");
  ::chmod((root.path() / "kept").c_str(), 0700);
  CDeliveryFolder kept;
  ASSERT_EQ(kept.Create(W(root.path() / "kept"), &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(ModeOf(root.path() / "kept"), 0700u);
  WriteBytes(root.path() / "file", "");
  EXPECT_EQ(kept.Create(W(root.path() / "file")), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(kept.Create(W(root.path() / "missing/made")), ERROR_PATH_NOT_FOUND);
  ::umask(old);
}

// A module folder that holds the right files is kept (and its modes fixed)
// only when it is wholly the caller's on a folder whose owners mean
// something; mode fixing never changes a file that has another name too.
TEST(DeliveryFolder, KeepsOnlyAModuleFolderWhollyItsOwn) {
  veska_test::TestRoot root;
  const fs::path src = root.path() / "src", parent = root.path() / "delivery", to = parent / "module";
  WriteBytes(src / "Setup.exe", "setup");
  WriteBytes(src / "sub/readme.txt", "readme");
  const fs::path secret = root.path() / "secret.key";
  WriteBytes(secret, "readme");
  ::chmod(secret.c_str(), 0600);
  fs::create_directories(parent);
  CDeliveryFolder folder;
  ASSERT_EQ(folder.Open(W(parent)), ERROR_SUCCESS);
  const platform::CFolderAbilities probed = platform::ProbeFolder(folder);
  ASSERT_TRUE(probed.owners) << "the test folder's owners are those who made the files";
  const auto stage = [&](const platform::CFolderAbilities& abilities) {
    platform::CStagedFolderCopy copy;
    EXPECT_EQ(copy.Stage(W(src), folder, L"module", true, nullptr, abilities, true), ERROR_SUCCESS);
    const bool identical = copy.IsIdentical();
    EXPECT_EQ(copy.Commit(), ERROR_SUCCESS);
    return identical;
  };
  struct Case {
    const char* name;
    bool rootOnly;
    std::function<void()> plant;  // changes the delivered folder
    bool kept;
  };
  platform::CFolderAbilities noOwners = probed;
  noOwners.owners = false;
  bool useNoOwners = false;
  const std::vector<Case> cases = {
      {"its own", false, [] {}, true},
      {"a file that is a hard link to a file outside", false,
       [&] {
         fs::remove(to / "sub/readme.txt");
         fs::create_hard_link(secret, to / "sub/readme.txt");
       },
       true},
      {"a folder another user owns", true, [&] { ::chown((to / "sub").c_str(), 65533, 65533); }, false},
      {"a file another user owns", true, [&] { ::chown((to / "Setup.exe").c_str(), 65533, 65533); }, false},
      {"on a folder whose owners mean nothing", false, [&] { useNoOwners = true; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rootOnly && ::geteuid() != 0) continue;
    useNoOwners = false;
    fs::remove_all(to);
    ASSERT_FALSE(stage(probed));
    c.plant();
    ::chmod((to / "Setup.exe").c_str(), 0600);
    EXPECT_EQ(stage(useNoOwners ? noOwners : probed), c.kept);
    EXPECT_EQ(veska_test::FileTree(to), veska_test::FileTree(src));
    if (c.kept) {
      EXPECT_EQ(ModeOf(to / "Setup.exe"), 0644u);
    }
    struct stat st;
    ASSERT_EQ(::lstat((to / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(ModeOf(secret), 0600u);
  }
}

}  // namespace
