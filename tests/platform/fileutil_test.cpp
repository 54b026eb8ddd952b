// File primitives: exclusive temp names, no-replace moves, atomic writes and
// bounded reads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"
#include "support/test_root.h"

namespace {

// Exercises the file helpers against real files in a fresh test root for each test that touches
// the disk. The FileUtil tests cover path joining, creating, moving, atomic writing, bounded
// reading and emptying folders; the TempFile tests follow a temporary file from Create through
// Write to Commit, or to its removal. Results are checked by reading the target back or listing
// the folder, so a failed call must also leave the old contents in place.
std::wstring W(const std::filesystem::path& p) { return platform::FromUtf8(p.string()); }

// Creates the file or truncates an existing one, which is how the tests prepare old contents.
void Touch(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(FileUtil, JoinPathUsesOneSlash) {
  EXPECT_EQ(platform::JoinPath(L"/a/b", L"c.log"), L"/a/b/c.log");
  EXPECT_EQ(platform::JoinPath(L"/a/b/", L"c.log"), L"/a/b/c.log");
  EXPECT_EQ(platform::JoinPath(L"/", L"c"), L"/c");
  // An empty name still gets the separator, so the result ends in a slash.
  EXPECT_EQ(platform::JoinPath(L"/a", L""), L"/a/");
}

TEST(FileUtil, ExistsAndCreate) {
  veska_test::TestRoot root;
  auto dir = root.path() / "d";
  EXPECT_FALSE(platform::FolderExists(W(dir)));
  EXPECT_TRUE(platform::CreateFolder(W(dir)));
  EXPECT_TRUE(platform::CreateFolder(W(dir)));  // already a folder
  EXPECT_TRUE(platform::FolderExists(W(dir)));
  EXPECT_FALSE(platform::FileExists(W(dir)));
  Touch(dir / "f", "x");
  EXPECT_TRUE(platform::FileExists(W(dir / "f")));
  EXPECT_FALSE(platform::FolderExists(W(dir / "f")));
  EXPECT_FALSE(platform::CreateFolder(W(dir / "f")));  // a file is in the way
  EXPECT_FALSE(platform::DeleteFileW(W(dir)));         // never a folder
  EXPECT_TRUE(platform::DeleteFileW(W(dir / "f")));
  EXPECT_FALSE(platform::FileExists(W(dir / "f")));
}

TEST(FileUtil, MoveFailsWhenTargetExists) {
  veska_test::TestRoot root;
  Touch(root.path() / "a", "A");
  Touch(root.path() / "b", "B");
  EXPECT_FALSE(platform::MoveFileW(W(root.path() / "a"), W(root.path() / "b")));
  std::vector<std::uint8_t> data;
  // The refused move must leave b with its own contents, not merely return false.
  ASSERT_TRUE(platform::ReadWholeFile(W(root.path() / "b"), &data, 10));
  EXPECT_EQ(std::string(data.begin(), data.end()), "B");
  EXPECT_TRUE(platform::MoveFileW(W(root.path() / "a"), W(root.path() / "c")));
  EXPECT_FALSE(platform::FileExists(W(root.path() / "a")));
  EXPECT_TRUE(platform::FileExists(W(root.path() / "c")));
}

TEST(FileUtil, TempNamesAreUniqueAndCreated) {
  veska_test::TestRoot root;
  std::set<std::wstring> names;
  for (int i = 0; i < 50; ++i) {
    // The call creates the file as well as naming it, so each name stays taken while the next is
    // chosen.
    std::wstring p = platform::GetTempFileNameW(W(root.path()));
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(platform::FileExists(p));
    std::wstring name = p.substr(p.rfind(L'/') + 1);
    EXPECT_EQ(name.substr(0, 3), L"VSK");
    EXPECT_EQ(name.substr(name.size() - 4), L".TMP");
    names.insert(p);
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_TRUE(platform::GetTempFileNameW(W(root.path() / "missing")).empty());
}

TEST(FileUtil, AtomicWriteReplacesAndLeavesNoTemp) {
  veska_test::TestRoot root;
  auto target = root.path() / "t.ini";
  Touch(target, "old contents");
  std::string text = "new";
  ASSERT_TRUE(platform::WriteFileAtomically(W(target), text.data(), text.size()));
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(platform::ReadWholeFile(W(target), &data, 100));
  EXPECT_EQ(std::string(data.begin(), data.end()), "new");
  int entries = 0;
  // The comma expression adds 1 for each entry, and the void cast keeps the unused loop variable
  // quiet. A total of 1 means that only t.ini is left, with no temporary file beside it.
  for (auto& e : std::filesystem::directory_iterator(root.path())) entries += (void(e), 1);
  EXPECT_EQ(entries, 1);
  // The parent folder no does not exist, and the write does not create it.
  EXPECT_FALSE(platform::WriteFileAtomically(W(root.path() / "no" / "x"), "a", 1));
}

TEST(FileUtil, ReadWholeFileBounded) {
  veska_test::TestRoot root;
  Touch(root.path() / "f", "0123456789");
  std::vector<std::uint8_t> data;
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. The vector still
  // holds the earlier ten bytes when the second read fails, so that read must clear it.
  EXPECT_TRUE(platform::ReadWholeFile(W(root.path() / "f"), &data, 10));
  EXPECT_EQ(data.size(), 10u);
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path() / "f"), &data, 9));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path() / "none"), &data, 9));
  // A folder is refused like a missing file.
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path()), &data, 9));
}

// Lists one level only, by bare file name, so a test can compare a folder's whole contents with an
// expected set.
std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The temp file keeps its descriptor from the exclusive create to the rename:
// what was written is what is committed, and an uncommitted one goes away.
TEST(TempFile, CreateWriteCommitAndDiscard) {
  veska_test::TestRoot root;
  const std::regex pattern("VSK[0-9A-F]{16}\\.TMP");
  Touch(root.path() / "table.tbl", "old");
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // Destroyed at the end of each pass, which removes its file. The 20 distinct names therefore
    // cannot come from avoiding files that are still there.
    platform::CTempFile temp;
    ASSERT_EQ(temp.Create(W(root.path())), ERROR_SUCCESS);
    const std::string name = std::filesystem::path(platform::ToUtf8(temp.Path())).filename().string();
    EXPECT_TRUE(std::regex_match(name, pattern)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(Names(root.path()), std::set<std::string>{"table.tbl"});  // destroyed uncommitted: removed

  platform::CTempFile temp;
  ASSERT_EQ(temp.Create(W(root.path()), true), ERROR_SUCCESS);
  // With true as the second argument, Create must give exactly owner read and write, 0600.
  EXPECT_EQ(std::filesystem::status(platform::ToUtf8(temp.Path())).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(temp.Write("new", 3), ERROR_SUCCESS);
  // A refused commit leaves the temporary file usable: the same object fails twice here and then
  // commits. With false, an existing target is an error and is not replaced.
  EXPECT_EQ(temp.Commit(W(root.path() / "table.tbl"), false), platform::ERROR_FILE_EXISTS);
  // A target in another folder is refused with this code, even though elsewhere does not exist.
  EXPECT_EQ(temp.Commit(W(root.path() / "elsewhere" / "table.tbl")), platform::ERROR_NOT_SAME_DEVICE);
  ASSERT_EQ(temp.Commit(W(root.path() / "table.tbl")), ERROR_SUCCESS);
  EXPECT_TRUE(temp.IsCommitted());
  char back[3];
  ASSERT_TRUE(temp.ReadAt(0, back, 3));  // still open on the committed file
  EXPECT_EQ(std::string(back, 3), "new");
  // Names must still find table.tbl after this call, so Discard may not delete by the old path or
  // by the open descriptor once committed.
  temp.Discard();  // a committed file stays
  EXPECT_EQ(Names(root.path()), std::set<std::string>{"table.tbl"});
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(platform::ReadWholeFile(W(root.path() / "table.tbl"), &data, 100));
  EXPECT_EQ(std::string(data.begin(), data.end()), "new");
}

// Another file put under the temp name is never renamed into place.
TEST(TempFile, AForeignFileUnderTheTempNameIsNotCommitted) {
  veska_test::TestRoot root;
  Touch(root.path() / "table.tbl", "old");
  platform::CTempFile temp;
  ASSERT_EQ(temp.Create(W(root.path())), ERROR_SUCCESS);
  ASSERT_EQ(temp.Write("mine", 4), ERROR_SUCCESS);
  const std::filesystem::path name = platform::ToUtf8(temp.Path());
  // Removing and recreating the path leaves the same name on a different file, while the
  // descriptor still refers to the one holding "mine". Commit must notice the difference and leave
  // table.tbl as it was.
  std::filesystem::remove(name);
  Touch(name, "planted");
  EXPECT_EQ(temp.Commit(W(root.path() / "table.tbl")), ERROR_ACCESS_DENIED);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(platform::ReadWholeFile(W(root.path() / "table.tbl"), &data, 100));
  EXPECT_EQ(std::string(data.begin(), data.end()), "old");
}

TEST(TempFile, CreateFailures) {
  veska_test::TestRoot root;
  platform::CTempFile temp;
  EXPECT_EQ(temp.Create(W(root.path() / "missing")), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(temp.Create(L""), ERROR_PATH_NOT_FOUND);
  // Both Create calls failed, so there is no open file to write to.
  EXPECT_EQ(temp.Write("x", 1), platform::ERROR_INVALID_HANDLE);
}

// Emptying a folder removes links, never what they point to.
TEST(FileUtil, EmptyFolderDoesNotFollowLinks) {
  veska_test::TestRoot root;
  namespace fs = std::filesystem;
  const fs::path outside = root.path() / "outside";
  const fs::path folder = root.path() / "folder";
  fs::create_directories(outside);
  fs::create_directories(folder / "sub" / "deep");
  Touch(outside / "keep.txt", "keep");
  Touch(folder / "a.txt", "a");
  Touch(folder / "sub" / "deep" / "b.txt", "b");
  fs::create_directory_symlink(outside, folder / "linkdir");
  // A second link one level down checks that the recursion, and not just the top level, removes
  // links without entering them.
  fs::create_directory_symlink(outside, folder / "sub" / "linkdir");
  fs::create_symlink(outside / "keep.txt", folder / "linkfile");
  EXPECT_TRUE(platform::EmptyFolder(W(folder)));
  // The folder itself must survive; only its contents go.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(Names(outside), std::set<std::string>{"keep.txt"});
  EXPECT_FALSE(platform::EmptyFolder(W(root.path() / "missing")));
}

}  // namespace
