// File primitives: exclusive temp names, no-replace moves, atomic writes and
// bounded reads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace {

// Exercises the platform file calls on real files under a TestRoot that each test using the disk
// makes for itself. W turns a filesystem path into the wide string those calls take, and Touch
// puts down small files with known text. The tests then judge a call by its return value and by
// what is left on disk, reading contents back through ReadWholeFile, whose last argument is the
// largest size it accepts.
std::wstring W(const std::filesystem::path& p) { return platform::FromUtf8(p.string()); }

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// call already sees the text.
void Touch(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(FileUtil, JoinPathUsesOneSlash) {
  EXPECT_EQ(platform::JoinPath(L"/a/b", L"c.log"), L"/a/b/c.log");
  EXPECT_EQ(platform::JoinPath(L"/a/b/", L"c.log"), L"/a/b/c.log");
  EXPECT_EQ(platform::JoinPath(L"/", L"c"), L"/c");
  // An empty name still gets the slash, so the result names the folder itself.
  EXPECT_EQ(platform::JoinPath(L"/a", L""), L"/a/");
}

TEST(FileUtil, ExistsAndCreate) {
  veska_test::TestRoot root;
  auto dir = root.path() / "d";
  EXPECT_FALSE(platform::FolderExists(W(dir)));
  EXPECT_TRUE(platform::CreateFolder(W(dir)));
  EXPECT_TRUE(platform::CreateFolder(W(dir)));  // already a folder
  EXPECT_TRUE(platform::FolderExists(W(dir)));
  // The two checks exclude each other: a folder is not a file here, and below a file is not a
  // folder.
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
  // A false return alone would not show that b survived, so its contents are read back.
  ASSERT_TRUE(platform::ReadWholeFile(W(root.path() / "b"), &data, 10));
  EXPECT_EQ(std::string(data.begin(), data.end()), "B");
  // This also shows that the refused move left a in place.
  EXPECT_TRUE(platform::MoveFileW(W(root.path() / "a"), W(root.path() / "c")));
  EXPECT_FALSE(platform::FileExists(W(root.path() / "a")));
  EXPECT_TRUE(platform::FileExists(W(root.path() / "c")));
}

TEST(FileUtil, TempNamesAreUniqueAndCreated) {
  veska_test::TestRoot root;
  std::set<std::wstring> names;
  for (int i = 0; i < 50; ++i) {
    std::wstring p = platform::GetTempFileNameW(W(root.path()));
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(platform::FileExists(p));
    std::wstring name = p.substr(p.rfind(L'/') + 1);
    EXPECT_EQ(name.substr(0, 3), L"VSK");
    EXPECT_EQ(name.substr(name.size() - 4), L".TMP");
    names.insert(p);
  }
  // The set drops duplicates, so 50 entries mean 50 different names. The files stay on disk
  // meanwhile, so later calls meet the earlier names.
  EXPECT_EQ(names.size(), 50u);
  EXPECT_TRUE(platform::GetTempFileNameW(W(root.path() / "missing")).empty());
}

TEST(FileUtil, AtomicWriteReplacesAndLeavesNoTemp) {
  veska_test::TestRoot root;
  auto target = root.path() / "t.ini";
  // Longer than the new text, so a write over the old bytes without truncation would leave a tail
  // and fail the comparison.
  Touch(target, "old contents");
  std::string text = "new";
  ASSERT_TRUE(platform::WriteFileAtomically(W(target), text.data(), text.size()));
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(platform::ReadWholeFile(W(target), &data, 100));
  EXPECT_EQ(std::string(data.begin(), data.end()), "new");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(root.path())) entries += (void(e), 1);
  // Only t.ini may remain; a temporary file left beside it would make this 2.
  EXPECT_EQ(entries, 1);
  EXPECT_FALSE(platform::WriteFileAtomically(W(root.path() / "no" / "x"), "a", 1));
}

TEST(FileUtil, ReadWholeFileBounded) {
  veska_test::TestRoot root;
  Touch(root.path() / "f", "0123456789");
  std::vector<std::uint8_t> data;
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  EXPECT_TRUE(platform::ReadWholeFile(W(root.path() / "f"), &data, 10));
  EXPECT_EQ(data.size(), 10u);
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path() / "f"), &data, 9));
  // The vector still held ten bytes from the read before, so a refused read must clear it.
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path() / "none"), &data, 9));
  EXPECT_FALSE(platform::ReadWholeFile(W(root.path()), &data, 9));
}

}  // namespace
