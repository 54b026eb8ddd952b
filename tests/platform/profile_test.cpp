/*
 * Checks the ini-file calls against real files in a temporary root. Most tests put exact bytes in
 * settings.ini or let a write create it, then compare either the text read back or the raw bytes
 * left on disk. The fixture sets the ANSI code page first, because files without a Unicode mark
 * are decoded and encoded with it. The last test brings in a second process that holds the file's
 * lock, to show what callers get while it is busy.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/strformat.h"
#include "support/test_root.h"

using namespace std::string_literals;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // The expected bytes depend on this: in CP932, 93 FA is U+65E5 and 96 7B is U+672C.
  void SetUp() override { platform::SetAnsiCodePage("CP932"); }
  std::wstring File(const char* name = "settings.ini") const {
    return platform::FromUtf8((root.path() / name).string());
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so the bytes
  // are written before the next call reads them, and binary mode keeps line ends exact.
  void Put(const std::string& bytes) const { std::ofstream(root.path() / "settings.ini", std::ios::binary) << bytes; }
  std::string Bytes() const {
    std::ifstream in(root.path() / "settings.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads one value and checks that the returned count leaves out the final zero. It does not suit
  // null sections or keys, whose lists contain zeros that wcslen would stop at.
  std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"DEF") const {
    wchar_t buf[260];
    DWORD n = GetPrivateProfileStringW(section, key, def, buf, 260, File().c_str());
    EXPECT_EQ(n, std::wcslen(buf));
    return std::wstring(buf, n);
  }
  veska_test::TestRoot root;
};

// Each row is a whole file, one lookup and the text expected. Quotes are removed only as a
// matching pair, and a section or key that occurs twice is taken from its first occurrence,
// without merging the later one.
TEST_F(ProfileTest, ReadingRules) {
  struct Case {
    const char* what;
    std::string file;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* def;
    std::wstring expected;
  } cases[] = {
      {"names are case-insensitive", "[CommonSettings]\r\nDistributionMethod=1\r\n", L"commonsettings",
       L"DISTRIBUTIONMETHOD", L"0", L"1"},
      {"value blanks trimmed", "[S]\nKey =   spaced value \t\n", L"S", L"Key", L"", L"spaced value"},
      {"blanks around names", "  [ S ]  \n  Key  = v\n", L"S", L"key", L"", L"v"},
      {"double quotes stripped", "[S]\nKey=\" quoted \"\n", L"S", L"Key", L"", L" quoted "},
      {"single quotes stripped", "[S]\nKey='x'\n", L"S", L"Key", L"", L"x"},
      {"unbalanced quote kept", "[S]\nKey=\"open\n", L"S", L"Key", L"", L"\"open"},
      {"mixed quotes kept", "[S]\nKey=\"x'\n", L"S", L"Key", L"", L"\"x'"},
      {"a lone quote kept", "[S]\nKey=\"\n", L"S", L"Key", L"", L"\""},
      {"missing key gives default", "[S]\nOther=1\n", L"S", L"Key", L"0", L"0"},
      {"missing section gives default", "[T]\nKey=1\n", L"S", L"Key", L"0", L"0"},
      {"default's trailing blanks trimmed", "", L"S", L"Key", L"def   ", L"def"},
      {"null default is empty", "", L"S", L"Key", nullptr, L""},
      {"line without '=' gives default", "[S]\nKey\n", L"S", L"Key", L"d", L"d"},
      {"comment is no key", "[S]\n;Key=1\n", L"S", L";Key", L"d", L"d"},
      {"first of two sections", "[S]\nA=1\n[s]\nA=2\nB=3\n", L"S", L"A", L"", L"1"},
      {"only the first section is searched", "[S]\nA=1\n[s]\nB=3\n", L"S", L"B", L"d", L"d"},
      {"first of two keys", "[S]\nA=1\nA=2\n", L"S", L"A", L"", L"1"},
      {"key before any section", "A=1\n[S]\n", L"S", L"A", L"d", L"d"},
      {"empty value", "[S]\nA=\n", L"S", L"A", L"d", L""},
      {"number then letters is text", "[S]\nN=1abc\n", L"S", L"N", L"0", L"1abc"},
      {"value with '='", "[S]\nU=a=b\n", L"S", L"U", L"", L"a=b"},
      {"CP932 text", "[S]\nF=\x93\xfa\x96\x7b\\share\n", L"S", L"F", L"", L"\u65e5\u672c\\share"},
  };
  for (const auto& c : cases) {
    // The same path is rewritten for each row, so a read must notice the new contents even
    // straight after reading the old ones.
    Put(c.file);
    wchar_t buf[260];
    DWORD n = GetPrivateProfileStringW(c.section, c.key, c.def, buf, 260, File().c_str());
    EXPECT_EQ(std::wstring(buf, n), c.expected) << c.what;
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaultAndBuffersFollowWindows) {
  EXPECT_EQ(Get(L"S", L"K", L"dflt"), L"dflt");
  // A read of a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "settings.ini"));
  Put("[S]\nK=abcdef\n[T]\nX=1\nY=2\n");
  wchar_t buf[16];
  // Four characters hold "abc" and the final zero, so the value is cut and the count is 3.
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"", buf, 4, File().c_str()), 3u);
  EXPECT_EQ(std::wstring(buf), L"abc");
  EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"", buf, 0, File().c_str()), 0u);
  // Null section: every section name, each ended by a zero, and a final zero.
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", buf, 16, File().c_str());
  // The explicit length 4 keeps the zeros inside the literal. The count includes the zero after
  // each name but not the last one that ends the list.
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"S\0T\0", 4));
  n = GetPrivateProfileStringW(L"t", nullptr, L"", buf, 16, File().c_str());
  EXPECT_EQ(std::wstring(buf, n), std::wstring(L"X\0Y\0", 4));
  // The full list needs five characters. With three, one is left for text after the two closing
  // zeros, so the count is 3 - 2 = 1.
  EXPECT_EQ(GetPrivateProfileStringW(L"t", nullptr, L"", buf, 3, File().c_str()), 1u) << "size - 2 when cut";
}

TEST_F(ProfileTest, WritingRules) {
  // Writing creates the file.
  ASSERT_TRUE(WritePrivateProfileStringW(L"CommonSettings", L"DistributionMethod", L"0", File().c_str()));
  EXPECT_EQ(Bytes(), "[CommonSettings]\r\nDistributionMethod=0\r\n");
  // Other lines, comments and spellings stay as they were.
  Put("; admin note\r\n[DELIVERY]\r\nfolder1 = /srv/a\r\n\r\n[Other]\r\nx=1\r\n");
  // The key matches folder1 in any case. Its line keeps the stored spelling but loses the blanks
  // around '='.
  ASSERT_TRUE(WritePrivateProfileStringW(L"delivery", L"FOLDER1", L"/srv/b", File().c_str()));
  // A new key goes after the section's last key and before the blank line, while a new section is
  // appended behind a blank line of its own.
  ASSERT_TRUE(WritePrivateProfileStringW(L"DELIVERY", L"FOLDER2", L"/srv/\u65e5", File().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"New", L"k", L"v", File().c_str()));
  EXPECT_EQ(Bytes(),
            "; admin note\r\n[DELIVERY]\r\nfolder1=/srv/b\r\nFOLDER2=/srv/\x93\xfa\r\n\r\n[Other]\r\nx=1\r\n\r\n"
            "[New]\r\nk=v\r\n");
  EXPECT_EQ(Get(L"DELIVERY", L"FOLDER2"), L"/srv/\u65e5");
  // A null value deletes the key, a null key the section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"DELIVERY", L"FOLDER1", nullptr, File().c_str()));
  ASSERT_TRUE(WritePrivateProfileStringW(L"Other", nullptr, nullptr, File().c_str()));
  EXPECT_EQ(Bytes(), "; admin note\r\n[DELIVERY]\r\nFOLDER2=/srv/\x93\xfa\r\n\r\n[New]\r\nk=v\r\n");
  // Deleting a section that is not there counts as success, but a write without a section name
  // fails.
  EXPECT_TRUE(WritePrivateProfileStringW(L"Missing", nullptr, nullptr, File().c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"k", L"v", File().c_str()));
}

// A line break in a value would start new lines, here a whole section. A key "A=B" with value 1
// would read back as key A with value "B=1", and a ']' would end the section name early. Each is
// refused with the file unchanged.
TEST_F(ProfileTest, ValuesCannotInjectLines) {
  ASSERT_TRUE(WritePrivateProfileStringW(L"DELIVERY", L"FOLDER1", L"/a", File().c_str()));
  const std::string before = Bytes();
  EXPECT_FALSE(WritePrivateProfileStringW(L"DELIVERY", L"FOLDER1", L"/b\r\n[CommonSettings]\r\nX=1", File().c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(L"DELIVERY", L"A=B", L"1", File().c_str()));
  EXPECT_FALSE(WritePrivateProfileStringW(L"A]B", L"k", L"1", File().c_str()));
  EXPECT_EQ(Bytes(), before);
}

TEST_F(ProfileTest, UnicodeFileStaysUnicodeAndModeIsKept) {
  std::string utf16 = "\xFF\xFE";
  // ASCII becomes UTF-16LE by adding a zero byte to each character, behind the FF FE mark.
  for (char c : std::string("[S]\r\nA=1\r\n")) utf16 += std::string{c, '\0'};
  Put(utf16);
  ::chmod((root.path() / "settings.ini").c_str(), 0640);
  EXPECT_EQ(Get(L"S", L"A"), L"1");
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"B", L"\u65e5", File().c_str()));
  std::string expected = "\xFF\xFE";
  for (char c : std::string("[S]\r\nA=1\r\nB=")) expected += std::string{c, '\0'};
  // U+65E5 low byte first, then the line end. The s suffix keeps the zero bytes, which a plain
  // literal would be cut at.
  expected += "\xe5\x65\r\0\n\0"s;
  EXPECT_EQ(Bytes(), expected);
  struct stat st;
  ASSERT_EQ(::stat((root.path() / "settings.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Another process holding the ini file's lock makes a read fall back to the
// default and a write fail after a bounded wait, never hang; once it lets go
// both work again.
TEST_F(ProfileTest, BusyIniLockIsWaitedForOnlyForAWhile) {
  // This write also creates the lock file, which must exist because the helper opens it without
  // creating it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", File().c_str()));
  std::vector<std::filesystem::path> lockFiles;
  for (const auto& entry : std::filesystem::directory_iterator(root.path() / "locks"))
    if (entry.path().filename().string().rfind("ini-", 0) == 0) lockFiles.push_back(entry.path());
  ASSERT_EQ(lockFiles.size(), 1u);

  QProcess holder;
  holder.start(PLATFORM_TEST_HELPER, {"flock", QString::fromStdString(lockFiles[0].string())});
  ASSERT_TRUE(holder.waitForStarted(30000));
  // The helper prints only once it has the lock. Without this wait the reads below could run
  // before the file is locked.
  ASSERT_TRUE(holder.waitForReadyRead(60000));
  ASSERT_EQ(holder.readAllStandardOutput().trimmed().toStdString(), "held");

  EXPECT_EQ(Get(L"S", L"k"), L"DEF");
  EXPECT_EQ(platform::GetProfileString(L"S", L"k", L"DEF", File()), L"DEF");
  EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"k", L"w", File().c_str()));

  // The helper pauses until killed. The kernel drops its flock when the process ends, so waiting
  // for the end makes the next read certain to find the lock free.
  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(30000));
  // Still the first value: the write that failed left nothing behind.
  EXPECT_EQ(Get(L"S", L"k"), L"v");
  EXPECT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"w", File().c_str()));
  EXPECT_EQ(Get(L"S", L"k"), L"w");
}

}  // namespace
