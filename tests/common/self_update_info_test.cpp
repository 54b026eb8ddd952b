// The self-update instruction file on the real profile functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/self_update_info.h"
#include "platform/codepage.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace {

// Checks how CSelfUpdateInfo stores its fields in an ini file, reads them back and converts id and
// version text. The fixture tests share one file path under a test root: Put plants raw bytes and
// Bytes fetches them, both bypassing the class, so ReadIni and WriteIni can be checked separately
// as well as in a round trip. The plain tests at the end need no file.
class SelfUpdateInfoTest : public ::testing::Test {
 protected:
  // CP932 can represent the Japanese name and caption that Filled sets.
  void SetUp() override { platform::SetAnsiCodePage("CP932"); }
  std::filesystem::path FilePath() const { return root.path() / "Setup.ini"; }
  std::wstring File() const { return platform::FromUtf8(FilePath().string()); }
  // Replaces the whole file. Binary mode keeps line ends and NUL bytes as given, and the temporary
  // stream closes at the end of the statement, so the bytes are in place before the next read.
  void Put(const std::string& bytes) const { std::ofstream(FilePath(), std::ios::binary) << bytes; }
  std::string Bytes() const {
    std::ifstream in(FilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sets every field the tests compare except the package path, which DeleteFlags needs unset.
  static CSelfUpdateInfo Filled() {
    CSelfUpdateInfo info;
    info.SetName(L"TAVRINオンラインアップデート 管理ツール (1.0.1.0)");
    info.SetInstallerPath(L"/var/lib/x/Downloaded Files/0123/Setup.exe");
    info.SetArgs(kSelfUpdateInstallerArgs);
    info.SetId(0xabcdef0123ULL);
    info.SetKey(kSelfUpdateKey);
    info.SetCaption(L"管理ツール");
    return info;
  }
  // Turns a getter with an output parameter into a value, so that tests can pass getters around
  // and compare results inline.
  static std::wstring Field(const CSelfUpdateInfo& info, void (CSelfUpdateInfo::*get)(std::wstring&) const) {
    std::wstring out;
    (info.*get)(out);
    return out;
  }
  veska_test::TestRoot root;
};

TEST_F(SelfUpdateInfoTest, WritesTheKeysInOrderAndReadsThemBack) {
  CSelfUpdateInfo written = Filled();
  written.SetPackagePath(L"/var/lib/x/Downloaded Files/veskamanager.exe");
  ASSERT_EQ(written.WriteIni(File().c_str(), true), 1);
  const std::string bytes = Bytes();
  std::size_t last = 0;
  // The id is written as 16 hex digits: 0xabcdef0123 has ten, so six zeros go in front.
  for (const char* key : {"[KOVAManager]", "Name=", "File=", "Args=/S /N", "ID=000000abcdef0123", "Key=veskamanager",
                          "Caption=", "Package="}) {
    const std::size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    // Each find starts at the beginning of the file, so a key written too early gives a smaller
    // offset than its predecessor and fails here.
    EXPECT_GE(at, last) << key;
    last = at;
  }
  CSelfUpdateInfo read;
  ASSERT_EQ(read.ReadIni(File().c_str(), false), 1);
  for (auto get : {&CSelfUpdateInfo::GetName, &CSelfUpdateInfo::GetInstallerPath, &CSelfUpdateInfo::GetArgs,
                   &CSelfUpdateInfo::GetIdText, &CSelfUpdateInfo::GetKey, &CSelfUpdateInfo::GetCaption,
                   &CSelfUpdateInfo::GetPackagePath}) {
    EXPECT_EQ(Field(read, get), Field(written, get));
  }
  EXPECT_EQ(read.GetId(), 0xabcdef0123ULL);
  EXPECT_TRUE(std::filesystem::exists(FilePath()));  // kept unless asked
}

// ReadIni takes Name, File, Args, ID, Key and Caption and gives up at the first required one that
// is empty or missing; only Args is optional. Fields read before that point keep their values.
// Without ID, for example, the result is 0 with Name, File and Args filled, yet Key stays empty
// although the file has one.
TEST_F(SelfUpdateInfoTest, ReadingRules) {
  const std::string full =
      "[KOVAManager]\r\nName=Tool (2.0)\r\nFile=/x/Setup.exe\r\nArgs=/S /N\r\nID=00000000000000ff\r\n"
      "Key=veskamanager\r\nCaption=Cap\r\n";
  struct Case {
    const char* what;
    // Cases with an embedded NUL pass an explicit length, because a string built from the bare
    // literal would end at that NUL.
    std::string file;
    int result;
    std::wstring name, installer, args, key, caption;
    std::uint64_t id;
  } cases[] = {
      {"complete", full, 1, L"Tool (2.0)", L"/x/Setup.exe", L"/S /N", L"veskamanager", L"Cap", 0xff},
      {"without Args", "[KOVAManager]\nName=N\nFile=F\nID=1\nKey=K\nCaption=C\n", 1, L"N", L"F", L"", L"K", L"C", 1},
      {"empty Key stops before Key and Caption", "[KOVAManager]\nName=N\nFile=F\nID=2a\nKey=\nCaption=C\n", 0, L"N",
       L"F", L"", L"", L"", 0x2a},
      {"missing Name reads nothing", "[KOVAManager]\nFile=F\nID=1\nKey=K\nCaption=C\n", 0, L"", L"", L"", L"", L"", 0},
      {"missing File", "[KOVAManager]\nName=N\nID=1\nKey=K\nCaption=C\n", 0, L"N", L"", L"", L"", L"", 0},
      {"missing ID", "[KOVAManager]\nName=N\nFile=F\nArgs=A\nKey=K\nCaption=C\n", 0, L"N", L"F", L"A", L"", L"", 0},
      {"missing Caption", "[KOVAManager]\nName=N\nFile=F\nID=3\nKey=K\n", 0, L"N", L"F", L"", L"K", L"", 3},
      {"upper-case id digits", "[KOVAManager]\nName=N\nFile=F\nID=00000ABCDEF01234\nKey=K\nCaption=C\n", 1, L"N",
       L"F", L"", L"K", L"C", 0xabcdef01234ULL},
      {"names ignore case, unknown keys ignored",
       "[kovamanager]\nNAME=N\nfile=F\nid=7\nkey=K\ncaption=C\nSomethingNew=1\n", 1, L"N", L"F", L"", L"K", L"C", 7},
      {"other section only", "[Other]\nName=N\nFile=F\nID=1\nKey=K\nCaption=C\n", 0, L"", L"", L"", L"", L"", 0},
      {"empty file", "", 0, L"", L"", L"", L"", L"", 0},
      // A value is text up to its first NUL: one that begins with NUL is empty.
      {"Name that begins with NUL", std::string("[KOVAManager]\nName=\0N\nFile=F\nID=1\nKey=K\nCaption=C\n", 50), 0,
       L"", L"", L"", L"", L"", 0},
      {"Key cut at a NUL", std::string("[KOVAManager]\nName=N\nFile=F\nID=1\nKey=K\0x\nCaption=C\n", 51), 1, L"N", L"F",
       L"", L"K", L"C", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(c.file);
    // A fresh object for each case, so a field that was not read shows as empty or 0 and not as
    // the previous case's value.
    CSelfUpdateInfo info;
    EXPECT_EQ(info.ReadIni(File().c_str(), false), c.result);
    EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetName), c.name);
    EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetInstallerPath), c.installer);
    EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetArgs), c.args);
    EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetKey), c.key);
    EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetCaption), c.caption);
    EXPECT_EQ(info.GetId(), c.id);
  }
}

TEST_F(SelfUpdateInfoTest, IdReadsBackTheSameWhateverTheCaseAndIsWrittenLowerCase) {
  for (const char* id : {"00000ABCDEF01234", "abcdef01234", "ABCdef01234"}) {
    SCOPED_TRACE(id);
    Put(std::string("[KOVAManager]\nName=N\nFile=F\nID=") + id + "\nKey=K\nCaption=C\n");
    CSelfUpdateInfo info;
    ASSERT_EQ(info.ReadIni(File().c_str(), false), 1);
    EXPECT_EQ(info.GetId(), 0xabcdef01234ULL);
    ASSERT_EQ(info.WriteIni(File().c_str(), true), 1);
    // The file was deleted before writing, so this text comes from WriteIni and not from Put. The
    // 11 digits of the id are padded with five zeros to 16.
    EXPECT_NE(Bytes().find("ID=00000abcdef01234"), std::string::npos);
  }
}

TEST_F(SelfUpdateInfoTest, LongValuesAreCutTo1023Characters) {
  const std::string longName(1500, 'n');
  Put("[KOVAManager]\nName=" + longName + "\nFile=F\nID=1\nKey=K\nCaption=C\n");
  CSelfUpdateInfo info;
  // An overlong value is no failure: the 1500 characters are shortened and the keys after Name are
  // still read.
  ASSERT_EQ(info.ReadIni(File().c_str(), false), 1);
  EXPECT_EQ(Field(info, &CSelfUpdateInfo::GetName), std::wstring(1023, L'n'));
}

TEST_F(SelfUpdateInfoTest, DeleteFlags) {
  // Delete afterwards: whatever the outcome.
  for (const char* text : {"[KOVAManager]\nName=N\nFile=F\nID=1\nKey=K\nCaption=C\n", "[KOVAManager]\nName=N\n"}) {
    Put(text);
    CSelfUpdateInfo info;
    info.ReadIni(File().c_str(), true);
    EXPECT_FALSE(std::filesystem::exists(FilePath())) << text;
  }
  // Delete first: keys of an older file do not survive.
  Put("[KOVAManager]\nPackage=/old/package.exe\nStale=1\n");
  ASSERT_EQ(Filled().WriteIni(File().c_str(), true), 1);
  EXPECT_EQ(Bytes().find("Stale"), std::string::npos);
  // Also shows that the old file's Package line went with the deletion.
  EXPECT_EQ(Bytes().find("Package"), std::string::npos);  // an unset package is not written
  // Without it, the keys are merged into the file.
  Put("[KOVAManager]\nStale=1\n");
  ASSERT_EQ(Filled().WriteIni(File().c_str(), false), 1);
  EXPECT_NE(Bytes().find("Stale=1"), std::string::npos);
}

TEST_F(SelfUpdateInfoTest, NoPathOrUnwritableFileFails) {
  CSelfUpdateInfo info = Filled();
  EXPECT_EQ(info.WriteIni(nullptr, false), 0);
  EXPECT_EQ(info.WriteIni(L"", false), 0);
  EXPECT_EQ(info.ReadIni(nullptr, false), 0);
  EXPECT_EQ(info.ReadIni(L"", true), 0);
  // Only the parent folder is missing here; the path itself is well formed.
  const std::wstring inMissingFolder = platform::FromUtf8((root.path() / "no-such-folder" / "Setup.ini").string());
  EXPECT_EQ(info.WriteIni(inMissingFolder.c_str(), false), 0);
  EXPECT_EQ(info.ReadIni(inMissingFolder.c_str(), false), 0);
}

TEST(SelfUpdateInfo, Setters) {
  CSelfUpdateInfo info;
  info.SetName(L"N");
  info.SetName(nullptr);  // no text: unchanged
  std::wstring out;
  info.GetName(out);
  EXPECT_EQ(out, L"N");
  info.SetId(42);
  // Null text leaves the id alone, unlike text without digits, which sets it to 0 below.
  info.SetIdText(nullptr);
  EXPECT_EQ(info.GetId(), 42u);
  info.GetIdText(out);
  // 42 is 0x2a, padded to 16 digits.
  EXPECT_EQ(out, L"000000000000002a");
  // Text is read as hex, with leading space and a 0x prefix accepted, up to the first character
  // that does not fit: "12zz" gives 0x12 and "zz" gives 0. Eighteen f digits exceed 64 bits and
  // give the largest value.
  struct {
    const wchar_t* text;
    std::uint64_t id;
  } ids[] = {{L"ff", 0xff}, {L"0xFF", 0xff}, {L" ff", 0xff}, {L"zz", 0}, {L"ffffffffffffffffff", ~0ULL}, {L"12zz", 0x12}};
  // One object serves all rows, so "zz" also proves that the id left by the row before is
  // overwritten.
  for (const auto& c : ids) {
    info.SetIdText(c.text);
    EXPECT_EQ(info.GetId(), c.id) << platform::ToUtf8(c.text);
  }
}

// The version is what follows the first opening parenthesis, less the last character. For
// "a(1)(2)" that is "1)(2)" cut to "1)(2". With no parenthesis, or fewer than two characters after
// it, the result is empty.
TEST(SelfUpdateInfo, VersionText) {
  struct {
    const wchar_t* name;
    const wchar_t* version;
  } cases[] = {
      {L"TAVRIN 管理ツール (1.0.1.0)", L"1.0.1.0"},
      {L"no parentheses", L""},
      {L"a(b", L""},  // "b" less its last character
      {L"a(", L""},
      {L"a()", L""},
      {L"a(1.0", L"1."},  // the closing parenthesis is assumed, not checked
      {L"a(1)(2)", L"1)(2"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    CSelfUpdateInfo info;
    info.SetName(c.name);
    // Non-empty at first, so the empty results prove that the output is cleared.
    std::wstring out = L"stale";
    info.GetVersionText(out);
    EXPECT_EQ(out, c.version) << platform::ToUtf8(c.name);
  }
}

}  // namespace
