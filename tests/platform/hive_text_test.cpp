// The .reg text reader on damaged and hand-edited hives.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/reg_hive.h"
#include "platform/registry.h"
#include "support/test_root.h"

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kGood = "[HKEY_CURRENT_USER\\Good]\n\"ok\"=dword:00000001\n";

// Returns 0 both for a stored 0 and for a value it cannot read: key or name missing, another type,
// or data that is not four bytes long. Only found tells the two apart.
DWORD ReadDword(const platform::RegHive& hive, const wchar_t* key, const wchar_t* name, bool* found) {
  *found = false;
  const platform::RegHiveKey* k = hive.Find(key);
  if (!k) return 0;
  const platform::RegHiveValue* v = k->FindValue(name);
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return 0;
  *found = true;
  // The data is little-endian: 0A 00 00 00 gives 10. The top byte is cast first because it would
  // otherwise be shifted as a signed int, where 0x80 and above reach the sign bit.
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<DWORD>(v->data[3]) << 24);
}

// The length is passed along, so NUL bytes inside the text reach the reader instead of ending it.
// Keys are then found by their path below the root named here, as "Good" for
// [HKEY_CURRENT_USER\Good].
platform::RegHive Parse(const std::string& text) {
  return platform::ParseRegHive(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), L"HKEY_CURRENT_USER");
}

// The text is a std::string because some cases hold NUL bytes; those are built with an explicit
// length, as a plain literal would be cut at the first NUL.
struct Damaged {
  const char* what;
  std::string text;
};

// The damage stands before the good section, after it or on both sides, so the reader has to find
// its way to the section and also keep it when later lines are bad. The last forms are not damaged
// but merely unusual, and spell the section out themselves.
TEST(HiveText, DamagedFilesAreReadAsFarAsTheyAreValid) {
  const Damaged cases[] = {
      {"no header", kGood},
      {"garbage lines around", "\x01\x02garbage\n" + kHeader + "junk line\n" + kGood + "\"x\"=\n[[[\n"},
      {"unterminated string", kHeader + kGood + "\"s\"=\"never closed\n"},
      {"bad dword", kHeader + kGood + "\"d1\"=dword:123456789\n\"d2\"=dword:zz\n\"d3\"=dword:\n"},
      {"bad hex", kHeader + kGood + "\"h\"=hex:01,zz,03\n\"h2\"=hex(:01\n"},
      {"section without bracket", kHeader + "[HKEY_CURRENT_USER\\Bad\n\"lost\"=dword:00000001\n" + kGood},
      {"section of another root", kHeader + "[HKEY_LOCAL_MACHINE\\Good]\n\"ok\"=dword:00000002\n" + kGood},
      {"empty key name", kHeader + "[HKEY_CURRENT_USER\\A\\\\B]\n\"lost\"=dword:1\n" + kGood},
      {"values before any section", "\"ok\"=dword:00000009\n" + kHeader + kGood},
      {"CRLF", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Good]\r\n\"ok\"=dword:00000001\r\n"},
      {"UTF-8 BOM", "\xEF\xBB\xBF" + kHeader + kGood},
      {"truncated mid-line", kHeader + kGood + "\"cut\"=hex:01,0"},
      {"NUL bytes", kHeader + std::string("\0\0\0\n", 4) + kGood + std::string("\"n\"=dword:\0", 11)},
      {"invalid UTF-8", kHeader + "[HKEY_CURRENT_USER\\\xff\xfe]\n" + kGood + "\"\xc3\"=dword:1\n"},
      {"blanks around", kHeader + "  [HKEY_CURRENT_USER\\Good]  \n  \"ok\" =  dword:00000001  \n"},
      {"abbreviated root", kHeader + "[HKCU\\Good]\n\"ok\"=dword:1\n"},
      {"deletion entries", kHeader + "[-HKEY_CURRENT_USER\\Good]\n" + kGood + "\"gone\"=-\n"},
      {"hex continuation at the end of file", kHeader + kGood + "\"h\"=hex:01,\\"},
      {"huge depth", kHeader + "[HKEY_CURRENT_USER" + [] {
         std::string s;
         // Builds a path of 2000 nested keys. Whether that key is kept is not checked, only that
         // the section after it is still read.
         for (int i = 0; i < 2000; ++i) s += "\\k";
         return s;
       }() + "]\n\"lost\"=dword:1\n" + kGood},
  };
  for (const auto& c : cases) {
    platform::RegHive hive = Parse(c.text);
    bool found = false;
    DWORD v = ReadDword(hive, L"Good", L"ok", &found);
    EXPECT_TRUE(found) << c.what;
    EXPECT_EQ(v, 1u) << c.what;
    // What was read survives being written and read again.
    std::string again = platform::SerializeRegHive(hive, L"HKEY_CURRENT_USER");
    // The written text is compared with its own second writing, not with the input, since damaged
    // lines and odd spellings need not come back. Once written, a hive must read and write to the
    // same text.
    platform::RegHive reread = Parse(again);
    EXPECT_EQ(platform::SerializeRegHive(reread, L"HKEY_CURRENT_USER"), again) << c.what;
  }
}

TEST(HiveText, HandWrittenForms) {
  // After the C++ escapes the path line reads "C:\\x\\" in the file, and its last escaped
  // backslash must not be taken as escaping the closing quote. The backslash that ends the
  // "wrapped" line joins it to the next one, blanks included, giving the bytes 1 to 4.
  const std::string text = kHeader +
                           "; a comment\n"
                           "[HKEY_CURRENT_USER\\Forms]\n"
                           "\"lower\"=DWORD:0000000A\n"
                           "\"short\"=dword:a\n"
                           "\"wrapped\"=hex:01,02,\\\n"
                           "  03,04\n"
                           "\"typed\"=hex(7):61,00,00,00,00,00\n"
                           "\"path\"=\"C:\\\\x\\\\\"\n"
                           "\"dup\"=dword:00000001\n"
                           "\"DUP\"=dword:00000002\n"
                           "@=\"def\"\n";
  platform::RegHive hive = Parse(text);
  // Key names are found whatever their case. The assertion below stops the test before k is used
  // as a null pointer.
  const platform::RegHiveKey* k = hive.Find(L"FORMS");
  ASSERT_NE(k, nullptr);
  // Filled by each call but not looked at: an unreadable value gives 0, which already differs from
  // the expected 10 and 2.
  bool found;
  EXPECT_EQ(ReadDword(hive, L"Forms", L"lower", &found), 10u);
  EXPECT_EQ(ReadDword(hive, L"Forms", L"short", &found), 10u);
  ASSERT_NE(k->FindValue(L"wrapped"), nullptr);
  EXPECT_EQ(k->FindValue(L"wrapped")->data, (std::vector<BYTE>{1, 2, 3, 4}));
  EXPECT_EQ(k->FindValue(L"typed")->type, 7u);
  // String data is held as UTF-16LE bytes, so it is turned back into text before the comparison.
  EXPECT_EQ(platform::Utf16LeText(k->FindValue(L"path")->data.data(), k->FindValue(L"path")->data.size()),
            L"C:\\x\\");
  EXPECT_EQ(ReadDword(hive, L"Forms", L"dup", &found), 2u) << "the last line of a name wins";
  EXPECT_EQ(k->FindValue(L"dup")->name, L"dup") << "the first spelling is kept";
  // The "@" line sets the key's default value, which is kept under the empty name.
  EXPECT_NE(k->FindValue(L""), nullptr);
  EXPECT_EQ(hive.SubKeyNames(L"").size(), 1u) << "only Forms below the root";
}

TEST(HiveText, Utf16FileAsRegeditWritesIt) {
  // The emoji lies outside the 16-bit range, so it takes two UTF-16 units in the file (D83D DE00)
  // and has to come back as one character.
  std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\\u65e5\u672c]\r\n"
                      L"\"\u540d\"=\"\u5024 \U0001F600\"\r\n";
  // The UTF-16LE byte order mark, which tells the reader that the text is not UTF-8.
  std::vector<BYTE> bytes = {0xFF, 0xFE};
  std::vector<BYTE> body = platform::Utf16LeBytes(text, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  platform::RegHive hive = platform::ParseRegHive(bytes.data(), bytes.size(), L"HKEY_CURRENT_USER");
  const platform::RegHiveKey* k = hive.Find(L"\u65e5\u672c");
  ASSERT_NE(k, nullptr);
  const platform::RegHiveValue* v = k->FindValue(L"\u540d");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(platform::Utf16LeText(v->data.data(), v->data.size()), L"\u5024 \U0001F600");
}

TEST(HiveText, DamagedHiveFileThroughTheRegistryCalls) {
  veska_test::TestRoot root;
  const std::string path = platform::HivePath(HKEY_CURRENT_USER);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the first registry call. The explicit length keeps the NUL byte in the junk line.
  std::ofstream(path, std::ios::binary) << kHeader << "[HKEY_CURRENT_USER\\S]\n\"a\"=dword:00000007\n\"bad\"=dword:x\n"
                                        << std::string("\xff\xff\x00\x01", 4) << "\n\"b\"=\"two\"\n";
  DWORD a = 0;
  std::wstring b;
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"S", L"a", &a), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, L"S", L"b", &b), 0);
  EXPECT_EQ(b, L"two");
  // A write keeps everything that was readable.
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, L"S", L"c", 3), 0);
  // The variable still holds 7 from the first read, so it is the return code that shows the value
  // survived the write.
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, L"S", L"a", &a), 0);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(platform::RegReadString(HKEY_CURRENT_USER, L"S", L"b", &b), 0);
}

}  // namespace
