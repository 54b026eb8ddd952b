// Files in shared folders: one-level folders, whole-file copies and the
// administrators' access to a settings file.
#include "platform/folder_copy.h"
#include "platform/shared_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/strformat.h"
#include "support/needs_root.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// The platform calls take wide strings, so a path is handed over as its bytes read as UTF-8.
std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

TEST(SharedFiles, CreateOneFolderNamesWhatIsInTheWay) {
  veska_test::TestRoot root;
  ASSERT_TRUE(veska_test::WriteBytes(root.path() / "file", "x"));
  fs::create_directories(root.path() / "folder");
  struct Case {
    fs::path path;
    LONG code;
    // Whether path is a folder after the call. It stays false for "file", which shows that a file
    // in the way is not swapped for a folder.
    bool folderAfter;
  } cases[] = {
      {root.path() / "new", ERROR_SUCCESS, true},
      {root.path() / "folder", ERROR_SUCCESS, true},
      {root.path() / "file", ERROR_ALREADY_EXISTS, false},
      {root.path() / "no" / "parent", ERROR_PATH_NOT_FOUND, false},
      {root.path() / "file" / "below", ERROR_PATH_NOT_FOUND, false},
  };
  // A folder that already exists counts as success. A parent that is missing and a parent that is
  // a file give the same error.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CreateOneFolder(W(c.path)), c.code) << c.path;
    EXPECT_EQ(fs::is_directory(c.path), c.folderAfter) << c.path;
  }
  EXPECT_EQ(platform::CreateOneFolder(L""), ERROR_PATH_NOT_FOUND);
}

TEST(SharedFiles, ACopyReplacesTheWholeFileOrNothing) {
  veska_test::TestRoot root;
  const fs::path source = root.path() / "source.ini";
  const fs::path target = root.path() / "share" / "target.ini";
  std::string big(300000, 'a');
  // The digits break up the run of 'a', so bytes that end up in the wrong place show: i = 0, 7 and
  // 14 give '0', '7' and '4', and the pattern repeats every 70 bytes.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = char('0' + i % 10);
  ASSERT_TRUE(veska_test::WriteBytes(source, big));
  ASSERT_TRUE(veska_test::WriteBytes(target, "old"));
  EXPECT_EQ(platform::CopyFileReplacing(W(source), W(target)), ERROR_SUCCESS);
  EXPECT_EQ(veska_test::ReadBytes(target), big);

  // The failing copies run after the good one, so the second comparison with big shows whether a
  // failed attempt emptied or half replaced the target.
  EXPECT_EQ(platform::CopyFileReplacing(W(root.path() / "missing"), W(target)), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::CopyFileReplacing(W(root.path() / "share"), W(target)), ERROR_FILE_NOT_FOUND)
      << "a folder is no source";
  EXPECT_EQ(platform::CopyFileReplacing(W(source), W(root.path() / "gone" / "target.ini")), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(veska_test::ReadBytes(target), big);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(root.path() / "share")) entries += e.path() != target;
  EXPECT_EQ(entries, 0u) << "no temp file is left";
}

TEST(SharedFiles, OnlyARegularFileIsRestrictedAndALinkIsNotFollowed) {
  veska_test::TestRoot root;
  const fs::path file = root.path() / "settings.ini";
  const fs::path other = root.path() / "other.ini";
  const fs::path link = root.path() / "link.ini";
  ASSERT_TRUE(veska_test::WriteBytes(file, "[A]\r\n"));
  ASSERT_TRUE(veska_test::WriteBytes(other, "[B]\r\n"));
  // The modes are set by chmod because the umask cuts the mode of a new file. 0666 has to lose the
  // access of others, and 0644 on the link's target differs from 0660, so a call that followed the
  // link would show.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
  fs::create_symlink(other, link);
  struct Case {
    fs::path path;
    LONG code;
  } cases[] = {
      {file, ERROR_SUCCESS},
      {link, ERROR_ACCESS_DENIED},
      {root.path(), ERROR_ACCESS_DENIED},
      {root.path() / "missing.ini", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::RestrictToAdminGroup(W(c.path)), c.code) << c.path;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
  // may appear either.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target was changed";
}

// Installed, the file goes to the group of its folder (the administrators'
// group the install gave the folder), and root makes itself the owner.
TEST(SharedFiles, OutsideATestRootTheFolderNamesTheGroup) {
  VESKA_SKIP_UNLESS_ROOT("chown to a foreign owner and group");
  veska_test::TestRoot root;
  const fs::path folder = root.path() / "machine";
  const fs::path file = folder / "VESKAManagerSettings.ini";
  ASSERT_TRUE(veska_test::WriteBytes(file, "[DELIVERY]\r\n"));
  // The file starts with the wrong owner and the wrong group, 65534 and 0, so neither check below
  // can pass unless the call changed both.
  ASSERT_EQ(::chown(folder.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chown(file.c_str(), 65534, 0), 0);
  // Copied, because the pointer from getenv need not outlive unsetenv. The variable must be set
  // here, as a std::string cannot be made from null.
  const std::string saved = std::getenv("VESKA_ROOT");
  ::unsetenv("VESKA_ROOT");
  // The code is checked only after the variable is restored, so a failed assertion does not leave
  // later tests without it.
  const LONG code = platform::RestrictToAdminGroup(W(file));
  ::setenv("VESKA_ROOT", saved.c_str(), 1);
  ASSERT_EQ(code, ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

}  // namespace
