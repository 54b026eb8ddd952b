/*
 * Checks the registry calls, whose keys are kept in one text file per root, the hive, inside a
 * temporary root. Tests write through the Windows-style functions or the shorter platform helpers,
 * then read back through handles, through the helpers or straight from the hive's text. Some go
 * round the calls: one edits the hive as an administrator would, one counts the file's
 * replacements, and one has two other processes write at once. Names match in any case throughout,
 * and failures are compared as exact Windows error codes.
 */
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry.h"
#include "support/test_root.h"

namespace {

// A file that cannot be opened gives an empty string, so a later search in the text fails instead
// of this call.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rewrites the file in place, not by a rename. The path must contain a '/', because the part
// before the last one is created as the folder.
void WriteText(const std::string& path, const std::string& text) {
  std::string folder = path.substr(0, path.rfind('/'));
  std::filesystem::create_directories(folder);
  std::ofstream(path, std::ios::binary) << text;
}

struct Raw {
  DWORD type;
  std::vector<BYTE> data;
};

// Asks twice: without a buffer to learn the type and size, then with a buffer of exactly that
// size. A missing value records a failure but does not stop the test, and the result is then
// empty.
Raw Query(HKEY key, const wchar_t* name) {
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key, name, &type, nullptr, &size), ERROR_SUCCESS) << "value " << name;
  Raw r{type, std::vector<BYTE>(size)};
  EXPECT_EQ(RegQueryValueExW(key, name, &type, r.data.data(), &size), ERROR_SUCCESS);
  return r;
}

class RegistryTest : public ::testing::Test {
 protected:
  veska_test::TestRoot root;
  const std::wstring kKey = L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager";
};

// The rows include data that breaks its type's rules: text with an odd byte count, text without a
// final zero, a lone surrogate and a two-byte DWORD. These must come back unchanged too, not
// repaired or refused.
TEST_F(RegistryTest, EveryTypeRoundTripsByteForByte) {
  const std::vector<std::pair<std::wstring, Raw>> values = {
      {L"Dword", {REG_DWORD, {0x0a, 0, 0, 0}}},
      {L"Text", {REG_SZ, platform::RegStringData(L"C:\\dir \"quoted\" \u65e5\u672c \U0001F600")}},
      {L"Empty text", {REG_SZ, platform::RegStringData(L"")}},
      {L"Expand", {REG_EXPAND_SZ, platform::RegStringData(L"%TEMP%\\x")}},
      {L"Binary", {REG_BINARY, {0x00, 0xff, 0x10, 0x5c, 0x22}}},
      {L"Empty binary", {REG_BINARY, {}}},
      {L"Odd text", {REG_SZ, {0x41, 0x00, 0x42}}},
      {L"Unterminated text", {REG_SZ, {0x41, 0x00, 0x42, 0x00}}},
      {L"Text with newline", {REG_SZ, platform::RegStringData(L"line1\r\nline2")}},
      {L"Text with lone surrogate", {REG_SZ, {0x00, 0xd8, 0x41, 0x00, 0x00, 0x00}}},
      {L"Short dword", {REG_DWORD, {1, 2}}},
      {L"None", {REG_NONE, {7}}},
      {L"Multi", {7, platform::RegStringData(L"a")}},
      {L"", {REG_SZ, platform::RegStringData(L"default value")}},
      {L"name with \\ and \" and = and ]", {REG_DWORD, {1, 0, 0, 0}}},
  };
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey.c_str(), KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  for (const auto& [name, raw] : values)
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), raw.type, raw.data.data(), static_cast<DWORD>(raw.data.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);

  // Read back through a fresh parse of the file.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const auto& [name, raw] : values) {
    Raw got = Query(key, name.c_str());
    EXPECT_EQ(got.type, raw.type) << std::string(name.begin(), name.end());
    EXPECT_EQ(got.data, raw.data) << std::string(name.begin(), name.end());
  }
  RegCloseKey(key);

  // The rest checks the stored text itself, since administrators and other tools may read it.
  const std::string text = ReadText(platform::HivePath(HKEY_CURRENT_USER));
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager]\n"), std::string::npos);
  // The bytes 0a 00 00 00 are written as one number, highest digit first.
  EXPECT_NE(text.find("\"Dword\"=dword:0000000a\n"), std::string::npos);
  // Backslashes and quotes are escaped, and the text is UTF-8: U+1F600 is the single four-byte
  // sequence f0 9f 98 80.
  EXPECT_NE(text.find("\"Text\"=\"C:\\\\dir \\\"quoted\\\" \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("\"Binary\"=hex:00,ff,10,5c,22\n"), std::string::npos);
  // Three bytes are no whole number of UTF-16 characters, so quoted text could not hold them. They
  // are kept as hex with type 1, which is REG_SZ.
  EXPECT_NE(text.find("\"Odd text\"=hex(1):41,00,42\n"), std::string::npos);
  // The value with the empty name is written as @.
  EXPECT_NE(text.find("@=\"default value\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"Expand\"=hex(2):25,00,"), std::string::npos);

  struct stat st;
  ASSERT_EQ(::stat(platform::HivePath(HKEY_CURRENT_USER).c_str(), &st), 0);
  // Only the owner may read or write the hive.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesCompareCaseInsensitivelyAndKeepStoredCase) {
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"Software\\Corvane\\Update", L"UpdateCheckElapse", 5), 0);
  DWORD v = 0;
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"SOFTWARE\\corvane\\UPDATE", L"updatecheckelapse", &v), 0);
  EXPECT_EQ(v, 5u);
  // Writing under another spelling changes the same value and the same keys.
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"software\\CORVANE\\update", L"UPDATECHECKELAPSE", 6), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\CORVANE", 0, KEY_READ, &key), 0);
  wchar_t name[64];
  DWORD chars = 64;
  // The later write under other spellings neither renamed the key nor made a second one: the first
  // spelling comes back, and index 1 is already past the end.
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &chars), 0);
  EXPECT_EQ(std::wstring(name), L"Update");
  // The count is both input and output. The call before left the name's length in it, so it must
  // be set back to the buffer's size.
  chars = 64;
  EXPECT_EQ(RegEnumKeyExW(key, 1, name, &chars), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\corvane\\update", 0, KEY_READ, &key), 0);
  DWORD type = 0;
  chars = 64;
  BYTE data[4];
  DWORD size = 4;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, &type, data, &size), 0);
  // The name keeps the case of the first write, while the data is that of the second, 6.
  EXPECT_EQ(std::wstring(name), L"UpdateCheckElapse");
  EXPECT_EQ(data[0], 6);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ErrorCodesAsWindows) {
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"K", L"Dword", 1), 0);
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, L"K", L"Text", L"abc"), 0);
  // Three bytes, one and a half characters. The next value has whole characters but no final zero.
  // Both can be stored, yet reading them as strings must fail.
  platform::RegValue odd{REG_SZ, {0x41, 0x00, 0x42}};
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, L"K", L"Odd", odd), 0);
  platform::RegValue unterminated{REG_SZ, {0x41, 0x00, 0x42, 0x00}};
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, L"K", L"Unterminated", unterminated), 0);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"K\\Sub", L"x", 1), 0);

  DWORD d = 0;
  std::wstring s;
  HKEY key = nullptr, none = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"K", 0, KEY_ALL_ACCESS, &key), 0);
  // Two bytes are too few for "abc", and two characters too few for the sub-key name "Sub" with
  // its zero.
  BYTE small[2];
  DWORD size = sizeof small, type = 0;
  wchar_t name[2];
  DWORD chars = 2;

  // The calls run in order while this array is built, so the loop below only compares results. The
  // order matters: K must survive the refused deletion for the rows after it, and size and type
  // keep what the too-small read left in them. K holds four values, 0 to 3, so index 4 is past the
  // end.
  struct Case {
    const char* what;
    LONG got;
    LONG expected;
  } cases[] = {
      {"open missing key", RegOpenKeyExW(HKEY_CURRENT_USER, L"Missing", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND},
      {"query missing value", RegQueryValueExW(key, L"Missing", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
      {"dword read of a string", platform::RegReadDword(HKEY_CURRENT_USER, L"K", L"Text", &d), ERROR_INVALID_DATA},
      {"string read of a dword", platform::RegReadString(HKEY_CURRENT_USER, L"K", L"Dword", &s), ERROR_INVALID_DATA},
      {"odd string", platform::RegReadString(HKEY_CURRENT_USER, L"K", L"Odd", &s), ERROR_INVALID_DATA},
      {"unterminated string", platform::RegReadString(HKEY_CURRENT_USER, L"K", L"Unterminated", &s),
       ERROR_INVALID_DATA},
      {"null root", platform::RegReadDword(nullptr, L"K", L"Dword", &d), ERROR_INVALID_PARAMETER},
      {"null result", RegOpenKeyExW(HKEY_CURRENT_USER, L"K", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
      {"buffer too small", RegQueryValueExW(key, L"Text", &type, small, &size), ERROR_MORE_DATA},
      {"name buffer too small", RegEnumKeyExW(key, 0, name, &chars), ERROR_MORE_DATA},
      {"enumeration end", RegEnumValueW(key, 4, name, &chars, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS},
      {"delete key with sub-keys", RegDeleteKeyW(HKEY_CURRENT_USER, L"K"), ERROR_ACCESS_DENIED},
      {"delete missing key", RegDeleteKeyW(HKEY_CURRENT_USER, L"Nope"), ERROR_FILE_NOT_FOUND},
      {"delete missing value", RegDeleteValueW(key, L"Nope"), ERROR_FILE_NOT_FOUND},
      {"delete tree of missing key", platform::RegDeleteTree(HKEY_CURRENT_USER, L"Nope\\Deeper"), ERROR_SUCCESS},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // "abc" and its final zero take 4 characters of 2 bytes.
  EXPECT_EQ(size, 8u) << "ERROR_MORE_DATA reports the size needed";
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  // A handle whose key was deleted by someone else.
  EXPECT_EQ(platform::RegDeleteTree(HKEY_CURRENT_USER, L"K"), 0);
  // The open handle outlives its key and reports the deletion, which differs from the code for a
  // missing value. It still has to be closed.
  EXPECT_EQ(RegQueryValueExW(key, L"Dword", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  RegCloseKey(key);

  // A read-only handle cannot change values.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"K", KEY_READ, &key), 0);
  DWORD one = 1;
  EXPECT_EQ(RegSetValueExW(key, L"x", REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationAndDeletion) {
  // Alpha comes into being only as the parent of Deep, and still has to be counted and listed.
  for (const wchar_t* k : {L"Root\\beta", L"Root\\Alpha\\Deep", L"Root\\gamma", L"Root\\ALPHA2"})
    ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, k, L"v", 1), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Root", 0, KEY_READ, &key), 0);
  // The preset 9 shows that the call really stores the 0, because Root has sub-keys but no values.
  DWORD subKeys = 0, longest = 0, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, &longest, &values), 0);
  EXPECT_EQ(subKeys, 4u);
  // The length of "ALPHA2", without the final zero.
  EXPECT_EQ(longest, 6u);
  EXPECT_EQ(values, 0u);
  std::vector<std::wstring> names;
  // Indexes rise from 0 until the end code. Nothing is deleted inside the loop, as that would
  // shift the later indexes and skip names.
  for (DWORD i = 0;; ++i) {
    wchar_t name[1024];
    DWORD chars = 1024;
    LONG rc = RegEnumKeyExW(key, i, name, &chars);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(chars, std::wcslen(name));
    names.push_back(name);
  }
  // Sorted without regard to case, not in order of creation. A plain character comparison would
  // put ALPHA2 before Alpha, because 'L' sorts before 'l'.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Alpha", L"ALPHA2", L"beta", L"gamma"}));

  // Deep still lies below, so Alpha cannot be deleted until the next line, which names Deep
  // relative to the handle, has removed it.
  EXPECT_EQ(RegDeleteKeyW(key, L"Alpha"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(key, L"alpha\\deep"), 0);
  EXPECT_EQ(RegDeleteKeyW(key, L"Alpha"), 0);
  // An empty path means the handle's own key, here the root.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED) << "a root is never deleted";
  RegCloseKey(key);
  // Unlike RegDeleteKeyW, this also removes the sub-keys that are left, beta, gamma and ALPHA2.
  EXPECT_EQ(platform::RegDeleteTree(HKEY_CURRENT_USER, L"ROOT"), 0);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Root", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0) << "the roots are never freed";
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), 0);
}

// A key rewritten whole (the key table's record, once per search) is one
// write of the hive, however many values it holds; what was below it goes,
// what is beside it stays.
TEST_F(RegistryTest, ReplacingAKeyIsOneWriteOfTheHive) {
  // Sets up three things to tell apart: a sub-key and a value that must go, and a neighbouring key
  // that must stay.
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"Rec\\Old", L"v", 1), 0);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"Rec", L"stale", 1), 0);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"Beside", L"kept", 7), 0);
  std::vector<std::pair<std::wstring, platform::RegValue>> values;
  for (int i = 0; i < 50; ++i)
    values.push_back({L"key" + std::to_wstring(i), platform::RegValue{REG_DWORD, {1, 0, 0, 0}}});

  // The watch is placed on the folder, because a watch on the file itself would stay with the old
  // file once another is renamed over it. The name then picks the hive's events out of the
  // folder's.
  const std::string hive = platform::HivePath(HKEY_CURRENT_USER);
  const std::string folder = hive.substr(0, hive.rfind('/'));
  const std::string name = hive.substr(hive.rfind('/') + 1);
  // Non-blocking, so that the read loop ends when the queue is empty instead of waiting for more
  // events. The watch starts after the setup writes, which must not be counted.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  ASSERT_EQ(platform::RegReplaceKey(HKEY_CURRENT_USER, L"Rec", values), 0);
  int writes = 0;
  // Aligned because the bytes are read as inotify_event structures.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      // A write of the hive shows as a file moved onto its name. Events for other names, or for
      // files merely closed after writing, are not counted.
      if ((e->mask & IN_MOVED_TO) && e->len && name == e->name) ++writes;
      // Records vary in size: len covers the name with its padding and is not part of the
      // structure's own size.
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(writes, 1);

  std::vector<std::wstring> names;
  ASSERT_EQ(platform::RegValueNamesOfType(HKEY_CURRENT_USER, L"Rec", REG_DWORD, &names), 0);
  // The 50 new values alone; a surviving "stale", also a DWORD, would make 51.
  EXPECT_EQ(names.size(), 50u);
  DWORD v = 0;
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"Rec", L"key49", &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"Rec", L"stale", &v), ERROR_FILE_NOT_FOUND);
  HKEY old = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Rec\\Old", 0, KEY_READ, &old), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"Beside", L"kept", &v), 0);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(platform::RegReplaceKey(HKEY_CURRENT_USER, L"", values), ERROR_ACCESS_DENIED) << "a root is never replaced";
}

// The same path under the two roots names two different keys, stored in different hive files.
TEST_F(RegistryTest, MachineHiveIsSeparate) {
  ASSERT_EQ(platform::RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\X", L"CaptionName", L"m"), 0);
  std::wstring s;
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\X", L"CaptionName", &s), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::RegReadString(HKEY_LOCAL_MACHINE, L"software\\x", L"captionname", &s), 0);
  EXPECT_EQ(s, L"m");
  EXPECT_NE(ReadText(platform::HivePath(HKEY_LOCAL_MACHINE)).find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]"),
            std::string::npos);
}

TEST_F(RegistryTest, AdministratorEditsInATextEditorAreRead) {
  // 120 is 0x78, the number looked for in the file below. The replacement 0x3c is 60.
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"S\\Update", L"UpdateCheckElapse", 120), 0);
  DWORD v = 0;
  // Reading before the edit means the next read has to notice a file that changed after it was
  // last used.
  ASSERT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"S\\Update", L"UpdateCheckElapse", &v), 0);
  const std::string path = platform::HivePath(HKEY_CURRENT_USER);
  std::string text = ReadText(path);
  std::size_t at = text.find("dword:00000078");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 14, "dword:0000003c");
  // In place, same size, CRLF as a Windows editor would save it.
  std::string crlf;
  // Each line feed gets a carriage return, so the parser must accept both kinds of line end.
  for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  WriteText(path, crlf);
  ASSERT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"S\\Update", L"UpdateCheckElapse", &v), 0);
  EXPECT_EQ(v, 60u);
}

// Both helpers add values to the same key, one change at a time. If each could save a hive read
// before the other's change, values would vanish, so the count and then each number are checked.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  const int perProcess = 150;
  QProcess a, b;
  // Taken after the fixture has made its root, so that the helpers work on this test's hive.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  a.setProcessEnvironment(env);
  b.setProcessEnvironment(env);
  a.start(PLATFORM_TEST_HELPER, {"regwrite", "a", QString::number(perProcess)});
  b.start(PLATFORM_TEST_HELPER, {"regwrite", "b", QString::number(perProcess)});
  // Both processes are already running, so waiting for a first does not hold b back.
  ASSERT_TRUE(a.waitForFinished(180000));
  ASSERT_TRUE(b.waitForFinished(180000));
  EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
  EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Race", 0, KEY_READ, &key), 0);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, &values), 0);
  // Two times 150 is 300 values. The different prefixes keep the processes from writing the same
  // name.
  EXPECT_EQ(values, 2u * perProcess);
  RegCloseKey(key);
  for (const wchar_t* prefix : {L"a", L"b"}) {
    for (int i = 0; i < perProcess; ++i) {
      // Larger than any number written, so a value left unset cannot pass for the right one.
      DWORD v = 99999;
      ASSERT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"Software\\Race", prefix + std::to_wstring(i), &v), 0);
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
}

}  // namespace

namespace {

// All values of a key from one read: the same data as the reads of one value
// each, found under any spelling of their names; a missing key holds none.
TEST(RegistryKeyValues, OneReadHoldsEveryValueOfTheKey) {
  // One object is read into three times: from a missing key, from a filled one and from a missing
  // one again, to show that each read replaces what the one before held.
  veska_test::TestRoot root;
  const std::wstring key = L"SOFTWARE\\Corvane\\Marks";
  platform::RegKeyValues values;
  EXPECT_EQ(values.Read(HKEY_CURRENT_USER, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(values.Count(), 0u);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, key, L"00000000000000AB", 1), 0);
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, key, L"Text", L"x"), 0);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, key + L"\\Sub", L"Below", 2), 0);

  // Key names too are found in any spelling.
  ASSERT_EQ(values.Read(HKEY_CURRENT_USER, L"software\\CORVANE\\marks"), ERROR_SUCCESS);
  EXPECT_EQ(values.Count(), 2u);  // not the values of a sub-key
  // Find returns null for an unknown name, so the pointer is tested before it is used.
  const platform::RegValue* mark = values.Find(L"00000000000000ab");
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(mark->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(mark->data, (std::vector<BYTE>{1, 0, 0, 0}));
  const platform::RegValue* text = values.Find(L"TEXT");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, static_cast<DWORD>(REG_SZ));
  // 'x' as one UTF-16 character plus the final zero: four bytes, just as stored.
  EXPECT_EQ(text->data, (std::vector<BYTE>{'x', 0, 0, 0}));
  EXPECT_EQ(values.Find(L"Below"), nullptr);
  // The empty name stands for the key's default value, which was not set here.
  EXPECT_EQ(values.Find(L""), nullptr);

  // A failed read leaves nothing from before.
  EXPECT_EQ(values.Read(HKEY_CURRENT_USER, key + L"\\Missing"), ERROR_FILE_NOT_FOUND);
  // Text was found after the read before this one, so finding it now would mean old data had
  // survived the failure.
  EXPECT_EQ(values.Find(L"Text"), nullptr);
}

}  // namespace
