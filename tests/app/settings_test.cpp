// Registry helpers and defaults, folder creation, path operations and the
// common settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/base/settings.h"
#include "manager/app/kova_manager_app_services.h"
#include "platform/exceptions.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/reg_values.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

using veska_test::RegString;

// Checks the registry helpers, folder creation, the application's folder table, number parsing and
// the common settings file. Tests that touch the registry or the disk first set up a TestRoot, and
// expected paths are built below its path, so the root has to exist before the calls under test.
// Many tests run as a sequence on one value or folder, where each step relies on what the step
// before left behind. This helper turns a filesystem path into the wide form that the tested
// functions take and return.
std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

TEST(DwordSettings, MissingMistypedOrZeroTakeTheDefault) {
  const DwordSetting settings[] = {kUpdateInfoLimit,       kUpdateCheckElapse,    kFirstUpdateCheckInterval,
                                   kUpdateCheckInterval,   kUpdateCheckRetryInterval, kBaloonForUpdateElapse,
                                   kBaloonForUpdateInterval};
  // Matched to settings by index, so both lists must keep the same order: settings[3],
  // kUpdateCheckInterval, is expected to default to 604800. The loop length comes from settings
  // alone.
  const DWORD defaults[] = {10800, 120, 180, 604800, 86400, 120, 21600};
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    veska_test::TestRoot root;
    const DwordSetting& s = settings[i];
    SCOPED_TRACE(platform::ToUtf8(s.name));
    EXPECT_EQ(s.defaultValue, defaults[i]);
    EXPECT_EQ(ReadDwordSetting(s), defaults[i]);  // missing
    ASSERT_EQ(WriteRegistryDword(s.key, 0, s.name), 0);
    EXPECT_EQ(ReadDwordSetting(s), defaults[i]);  // zero
    // The text has the same digits as the valid number written next. A reader that parsed strings
    // would return 42 here instead of the default.
    ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, s.key, s.name, RegString(L"42")), 0);
    EXPECT_EQ(ReadDwordSetting(s), defaults[i]);  // REG_SZ
    ASSERT_EQ(WriteRegistryDword(s.key, 42, s.name), 0);
    EXPECT_EQ(ReadDwordSetting(s), 42u);  // valid
  }
}

TEST(RegistryHelpers, ReadDwordCodes) {
  veska_test::TestRoot root;
  // A start value that no call below stores, so that a failed read which writes to its output
  // shows up.
  DWORD v = 7;
  EXPECT_EQ(ReadRegistryDword(nullptr, HKEY_CURRENT_USER, &v, L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WriteRegistryDword(nullptr, 1, L"x"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadRegistryDword(kUpdateKey, HKEY_CURRENT_USER, &v, L"UpdateCheckElapse"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kUpdateKey, L"S", RegString(L"a")), 0);
  EXPECT_EQ(ReadRegistryDword(kUpdateKey, HKEY_CURRENT_USER, &v, L"S"), ERROR_INVALID_DATA);
  // The null key, the missing value and the mistyped value all failed without touching v.
  EXPECT_EQ(v, 7u);
  ASSERT_EQ(WriteRegistryDword(kUpdateKey, 0xDEADBEEF, L"D"), 0);
  EXPECT_EQ(ReadRegistryDword(kUpdateKey, HKEY_CURRENT_USER, &v, L"d"), 0);  // names ignore case
  EXPECT_EQ(v, 0xDEADBEEFu);
}

TEST(RegistryHelpers, EnumerateAndDeleteTrees) {
  veska_test::TestRoot root;
  EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, kDeliveryKey), 0);  // missing is success
  EXPECT_EQ(DeleteRegistryKeyTree(nullptr, kDeliveryKey), ERROR_INVALID_PARAMETER);
  std::wstring base = kManagerKey + std::wstring(L"\\Tree");
  ASSERT_EQ(WriteRegistryDword((base + L"\\a\\x").c_str(), 1, L"v"), 0);
  // The branch a\y\z puts a key inside a child of a, so deleting the base has to descend through
  // several levels and not just remove direct children.
  ASSERT_EQ(WriteRegistryDword((base + L"\\a\\y\\z").c_str(), 1, L"v"), 0);
  ASSERT_EQ(WriteRegistryDword((base + L"\\b").c_str(), 1, L"v"), 0);
  ASSERT_EQ(WriteRegistryDword(kDeliveryKey, 1, L"0123456789ABCDEF"), 0);
  std::vector<std::wstring> names;
  ASSERT_EQ(EnumRegistrySubKeys(HKEY_CURRENT_USER, base.c_str(), &names), 0);
  // Sorted because the test does not rely on the order of enumeration. Only the direct children
  // are expected: x, y and z must not appear.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(EnumRegistrySubKeys(HKEY_CURRENT_USER, nullptr, &names), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DeleteRegistryKeyTree(HKEY_CURRENT_USER, base.c_str()), 0);
  HKEY k = nullptr;
  // The base key itself must be gone, not only the keys below it. The open fails, so there is no
  // handle to close.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  DWORD v = 0;
  EXPECT_EQ(ReadRegistryDword(kDeliveryKey, HKEY_CURRENT_USER, &v, L"0123456789ABCDEF"), 0);  // sibling kept
}

TEST(RegistryHelpers, AppName) {
  veska_test::TestRoot root;
  std::wstring name = L"unchanged";
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(WriteAppName(L"製品 A \U0001F600"), 0);
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), 0);
  EXPECT_EQ(name, L"製品 A \U0001F600");
  platform::RegValue raw;
  ASSERT_EQ(platform::RegReadValue(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, &raw), 0);
  EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
  // The stored text is UTF-16 whatever the size of wchar_t: five single units, two for the emoji
  // and one zero make 8 units, or 16 bytes.
  EXPECT_EQ(raw.data.size(), (5u + 2u + 1u) * 2u);  // surrogate pair and terminating zero
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, RegString(L"%X%", REG_EXPAND_SZ)), 0);
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), 0);
  EXPECT_EQ(name, L"%X%");  // not expanded
  platform::RegValue odd = RegString(L"ab");
  // Dropping one byte leaves an odd length, which cannot be a whole number of two-byte units.
  odd.data.pop_back();
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, odd), 0);
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), ERROR_INVALID_DATA);
  platform::RegValue unterminated = RegString(L"ab");
  // Four bytes hold just the two units of "ab", so the terminating zero is cut off while the
  // length stays even. This reaches a different check from the odd length above.
  unterminated.data.resize(4);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, unterminated), 0);
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), ERROR_INVALID_DATA);
  ASSERT_EQ(WriteRegistryDword(kSourceKey, 2, kAppNameValue), 0);
  EXPECT_EQ(ReadAppName(HKEY_CURRENT_USER, &name), ERROR_INVALID_DATA);
}

TEST(Folders, CreateDirectories) {
  veska_test::TestRoot root;
  fs::path base = root.path();
  // A plain file in the place of a parent folder, which makes the "file/x" case fail.
  std::ofstream(base / "file") << "x";
  struct Case {
    std::wstring path;
    BOOL result;
    std::vector<fs::path> exist;
    // Paths that must not exist after the call, so a refused path is also shown to leave no folder
    // behind.
    std::vector<fs::path> absent;
  } cases[] = {
      {W(base / "a/b/c"), TRUE, {base / "a/b/c"}, {}},
      {W(base / "t/u/"), TRUE, {base / "t/u"}, {}},
      {W(base / "d//e"), TRUE, {base / "d/e"}, {}},
      {W(base / "file/x"), FALSE, {}, {}},
      {L"/veska-no-such-top-folder/a/b", FALSE, {}, {"/veska-no-such-top-folder"}},
      {L"//veska-unc/share", FALSE, {}, {"/veska-unc"}},
      {L"/", FALSE, {}, {}},
      {L"", FALSE, {}, {}},
  };
  // A trailing or doubled slash is tolerated: "d//e" yields d/e. A path whose top folder is
  // missing, a path starting with two slashes, the bare root and an empty path give FALSE.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.path));
    EXPECT_EQ(CreateDirectories(c.path), c.result);
    for (const auto& p : c.exist) EXPECT_TRUE(fs::is_directory(p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_EQ(CreateDirectories(static_cast<const wchar_t*>(nullptr)), FALSE);
  EXPECT_EQ(CreateDirectories(W(base / "a/b/c")), TRUE);  // already there
}

// The root is declared before the application object, so it is in place when that object is built
// and outlives it.
class PathsTest : public ::testing::Test {
 protected:
  // The argument must be relative, since joining an absolute path with the / operator would
  // discard everything before it.
  std::wstring User(const char* rest) const {
    return W(root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager" / rest);
  }
  std::wstring Machine(const char* rest) const {
    return W(root_.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager" / rest);
  }
  veska_test::TestRoot root_;
  CKOVAManagerAppServices app_;
};

TEST_F(PathsTest, FolderTable) {
  std::wstring out;
  // The file name is the part of the address after its last slash. The call also creates the
  // folder, as the directory check below shows.
  app_.GetDownloadedInfoPath(out, L"https://gw.example/download/tvupdate/nr_tavrin.cab");
  EXPECT_EQ(out, User("Downloaded Infos/nr_tavrin.cab"));
  EXPECT_TRUE(fs::is_directory(platform::ToUtf8(User("Downloaded Infos"))));
  // With no name to append, the result is the folder with its trailing slash.
  app_.GetDownloadedInfoPath(out, L"");
  EXPECT_EQ(out, User("Downloaded Infos") + L"/");
  app_.GetDownloadedFilePath(out, L"plainname.exe");
  EXPECT_EQ(out, User("Downloaded Files/plainname.exe"));
  app_.GetCommonDownloadedFilesDirectory(out);
  EXPECT_EQ(out, Machine("Downloaded Files"));
  EXPECT_TRUE(fs::is_directory(platform::ToUtf8(out)));
  app_.GetManagerSettingsFilePath(out);
  EXPECT_EQ(out, Machine("VESKAManagerSettings.ini"));
  app_.GetCommonSettingsFilePath(out);
  EXPECT_EQ(out, Machine("VESKACommonSettings.ini"));
  app_.GetUpdatesDirectory(out);
  EXPECT_EQ(out, User("Updates"));
  // Asking for this path only names it; the folder appears once CreateUpdatesDirectory runs.
  EXPECT_FALSE(fs::exists(platform::ToUtf8(out)));
  app_.CreateUpdatesDirectory();
  EXPECT_TRUE(fs::is_directory(platform::ToUtf8(out)));
  out.clear();
  EXPECT_EQ(GetLocalCacheDirectory(out), 0);
  EXPECT_EQ(out, User("LocalCache"));
  EXPECT_EQ(GetDistributionInfoFilePath(out), 0);
  EXPECT_EQ(out, User("LocalCache/DistributionInfo.tbl"));
  // Neither of the two cache getters above creates the folder.
  EXPECT_FALSE(fs::exists(platform::ToUtf8(User("LocalCache"))));
}

TEST_F(PathsTest, AddressesThatWouldLeaveTheFolderAreRefused) {
  std::wstring out = L"unchanged";
  // The last part of each address is "." or "..", which joined to the download folder would name
  // that folder itself or its parent.
  for (const wchar_t* address : {L"https://h/a/..", L"https://h/.", L".."}) {
    try {
      app_.GetDownloadedFilePath(out, address);
      // Without this line a call that returned normally would skip the catch block and pass
      // unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_cause, CFileException::badPath);
    }
  }
  // The output is left alone on refusal, so a caller that catches the exception still holds its
  // old value.
  EXPECT_EQ(out, L"unchanged");
}

TEST_F(PathsTest, FolderThatCannotBeCreatedRaisesBadPath) {
  fs::create_directories(root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR");
  // A file takes the name of the Manager folder, so no folder can be made below it.
  std::ofstream(root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager") << "x";
  std::wstring out = L"unchanged";
  try {
    app_.GetDownloadedInfosDirectory(out);
    ADD_FAILURE() << "no exception";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::badPath);
  }
  EXPECT_EQ(out, L"unchanged");
  // Unlike the call above, this one reports the failure by no exception, only by leaving the
  // output as it was.
  app_.GetLogDirectory(out);
  EXPECT_EQ(out, L"unchanged");
  app_.CreateUpdatesDirectory();  // swallowed
}

TEST(WToL, WindowsRules) {
  // Leading blanks and one sign are accepted, and reading stops at the first character that is not
  // a digit, so "- 1" gives 0. Values outside the 32-bit range are clamped to its ends. The
  // minimum is written as a subtraction because 2147483648 does not fit an int.
  const std::pair<const wchar_t*, LONG> cases[] = {
      {L"1abc", 1}, {L"abc", 0}, {L"", 0}, {L"  \t-2", -2}, {L"+7", 7}, {L"0", 0},
      {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}, {L"- 1", 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(WToL(text), value) << platform::ToUtf8(text);
}

class CommonSettingsTest : public ::testing::Test {
 protected:
  // Writes the text directly to the file, which allows values such as "1abc" that the setter,
  // given a number, could not store.
  void WriteRaw(const wchar_t* value) {
    std::wstring file;
    app_.GetCommonSettingsFilePath(file);
    // The folder is made first, so the write does not depend on an earlier SetDistributionMethod
    // call.
    fs::create_directories(fs::path(platform::ToUtf8(file)).parent_path());
    ASSERT_TRUE(WritePrivateProfileStringW(L"CommonSettings", L"DistributionMethod", value, file.c_str()));
  }
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
};

TEST_F(CommonSettingsTest, DistributionMethod) {
  CCommonSettingsManager settings;
  EXPECT_EQ(settings.GetDistributionMethod(), 0);  // no file
  EXPECT_TRUE(settings.SetDistributionMethod(1));   // creates the folder and the file
  EXPECT_EQ(settings.GetDistributionMethod(), 1);
  std::wstring file;
  settings.GetSettingsFilePath(file);
  EXPECT_NE(file.find(L"/machine/Corvane/TavrinOnlineUpdateNR/Manager/VESKACommonSettings.ini"), std::wstring::npos);
  // The text is read by the same prefix rules as WToL, and the result is not limited to 0 and 1: 2
  // and -1 come back as they are.
  const std::pair<const wchar_t*, int> cases[] = {{L"1abc", 1}, {L"abc", 0}, {L"1", 1}, {L" 2", 2}, {L"-1", -1}};
  for (const auto& [raw, value] : cases) {
    WriteRaw(raw);
    EXPECT_EQ(settings.GetDistributionMethod(), value) << platform::ToUtf8(raw);
  }
  EXPECT_TRUE(settings.SetDistributionMethod(1));
  // Section and key are looked up in lower case to show that case is ignored. The setter has
  // replaced the "-1" left by the last case.
  EXPECT_EQ(platform::GetProfileString(L"commonsettings", L"distributionmethod", L"", file), L"1");
  EXPECT_TRUE(settings.SetDistributionMethod(0));
  EXPECT_EQ(settings.GetDistributionMethod(), 0);
}

}  // namespace
