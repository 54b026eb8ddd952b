// Formatting with the Windows conventions, case-insensitive comparison and
// the ANSI code page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/strformat.h"
#include "support/test_root.h"

using platform::Format;

namespace {

// Both strings are built with the array, so every format has run before the first comparison.
struct FormatCase {
  std::wstring expected;
  std::wstring actual;
};

TEST(Format, WindowsConventions) {
  veska_test::TestRoot root;
  std::wstring ws = L"wide";
  std::string ns = "narrow";
  // In these wide formats %s takes wide text and %S or %hs narrow text, read as UTF-8: the six
  // bytes E9 85 8D E4 BF A1 give two characters. %I64 converts 64 bits, also when the argument is
  // a plain int, so -7 keeps its sign. A * takes its width from the arguments: 3 and 7 give "[
  // 7]".
  const FormatCase cases[] = {
      {L"a wide b", Format(L"a %s b", L"wide")},
      {L"a wide b", Format(L"a %s b", ws)},
      {L"a wide b", Format(L"a %ls b", ws)},
      {L"narrow", Format(L"%S", ns)},
      {L"narrow", Format(L"%hs", "narrow")},
      {L"配信", Format(L"%S", std::string("\xE9\x85\x8D\xE4\xBF\xA1"))},
      {L"x", Format(L"%c", L'x')},
      {L"字", Format(L"%c", L'字')},
      {L"-42|42|0x0000002a|2A", Format(L"%d|%u|0x%08x|%X", -42, 42u, 42, 42)},
      {L"0123456789abcdef", Format(L"%016I64x", 0x0123456789abcdefULL)},
      {L"0123456789ABCDEF", Format(L"%016I64X", 0x0123456789abcdefULL)},
      {L"18446744073709551615", Format(L"%I64u", ~0ULL)},
      {L"-9000000000", Format(L"%I64d", -9000000000LL)},
      {L"7", Format(L"%I64d", 7)},    // 32-bit argument, 64-bit conversion
      {L"-7", Format(L"%I64d", -7)},
      {L"4294967295", Format(L"%lu", 0xFFFFFFFFu)},
      {L"123", Format(L"%Iu", std::size_t{123})},
      {L"100%", Format(L"%d%%", 100)},
      {L"[   ab]|[ab   ]|[abc]", Format(L"[%5s]|[%-5s]|[%.3s]", L"ab", L"ab", L"abcdef")},
      {L"[  7]|[007]|[  x]", Format(L"[%*d]|[%03d]|[%3c]", 3, 7, 7, L'x')},
      {L"1.50", Format(L"%.2f", 1.5)},
      {L"(null)", Format(L"%s", static_cast<const wchar_t*>(nullptr))},
      {L"%2F%41 kept", Format(L"%s kept", L"%2F%41")},  // percent in an argument
      {L"end%", Format(L"end%")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual);
}

// Integer conversions agree with the C library for every flag combination.
TEST(Format, IntegersMatchTheCLibrary) {
  // With 12 flag sets, 4 widths, 4 precisions, 6 conversions and 10 values, the loops compare
  // 11520 results in 64 bits.
  const wchar_t* flagSets[] = {L"", L"-", L"0", L"+", L" ", L"#", L"-0", L"+0", L"#0", L"- ", L"-#", L"+ "};
  const wchar_t* widths[] = {L"", L"1", L"6", L"20"};
  const wchar_t* precisions[] = {L"", L".0", L".3", L".12"};
  const wchar_t convs[] = {L'd', L'i', L'u', L'x', L'X', L'o'};
  // The smallest values are written as a subtraction, because the magnitude of the last one does
  // not fit a long long literal.
  const long long values[] = {0, 1, -1, 42, -42, 255, 2147483647LL, -2147483647LL - 1, 9000000000LL,
                              -9223372036854775807LL - 1};
  for (const wchar_t* f : flagSets)
    for (const wchar_t* w : widths)
      for (const wchar_t* p : precisions)
        for (wchar_t c : convs)
          for (long long v : values) {
            // Only the length prefix differs: "%-6.3I64d" here is checked against "%-6.3lld" from
            // the C library.
            std::wstring ours = std::wstring(L"%") + f + w + p + L"I64" + c;
            std::wstring ref = std::wstring(L"%") + f + w + p + L"ll" + c;
            // Long enough for every combination: the widths end at 20, and a 64-bit number has at
            // most 22 octal digits.
            wchar_t buf[128];
            int n = std::swprintf(buf, 128, ref.c_str(), v);
            ASSERT_GE(n, 0);
            ASSERT_EQ(platform::FormatC(ours.c_str(), v), std::wstring(buf, n)) << platform::ToUtf8(ref) << " " << v;
            // Without a length prefix the conversion reads an int, so 9000000000 and the smallest
            // 64-bit value are left out.
            if (v >= INT32_MIN && v <= INT32_MAX) {
              std::wstring ours32 = std::wstring(L"%") + f + w + p + c;
              n = std::swprintf(buf, 128, ours32.c_str(), static_cast<int>(v));
              ASSERT_EQ(platform::Format(ours32.c_str(), static_cast<int>(v)), std::wstring(buf, n))
                  << platform::ToUtf8(ours32) << " " << v;
            }
          }
}

TEST(Format, LongResultGrows) {
  std::wstring big(100000, L'x');
  std::wstring out = Format(L"<%s>%d", big, 5);
  // The three extra characters are '<', '>' and '5'.
  EXPECT_EQ(out.size(), big.size() + 3);
  EXPECT_EQ(out.substr(out.size() - 2), L">5");
  // Here the width alone makes the result long, not the text of an argument.
  EXPECT_EQ(Format(L"%300d", 1).size(), 300u);
}

TEST(Format, NIsNeverWrittenThrough) {
  int target = 1234;
  // The C library would store 2 in target, the number of characters so far. Here %n prints nothing
  // and leaves its argument alone.
  EXPECT_EQ(Format(L"ab%ncd", &target), L"abcd");
  EXPECT_EQ(target, 1234);
}

TEST(CaseInsensitive, OrdinalCompare) {
  EXPECT_EQ(platform::CompareNoCase(L"quit", L"QUIT"), 0);
  EXPECT_EQ(platform::CompareNoCase(L"Residing_Only", L"RESIDING_ONLY"), 0);
  EXPECT_EQ(platform::CompareNoCase(L"ＡＢＣ", L"ａｂｃ"), 0);  // full-width forms
  EXPECT_EQ(platform::CompareNoCase(L"Äb", L"äB"), 0);
  // A string that is a prefix of the other, apart from case, sorts first.
  EXPECT_LT(platform::CompareNoCase(L"QUI", L"quit"), 0);
  EXPECT_GT(platform::CompareNoCase(L"quitx", L"QUIT"), 0);
  // Shows that case is folded before the order is decided: by plain code 'a' is 97 and 'B' is 66,
  // which would give the opposite sign.
  EXPECT_LT(platform::CompareNoCase(L"a", L"B"), 0);
  EXPECT_EQ(platform::ToUpper(L"veskam_ä"), L"VESKAM_Ä");
  EXPECT_EQ(platform::ToLower(L"DistributionInfo.TBL"), L"distributioninfo.tbl");
}

TEST(Utf8, RoundTripAndInvalid) {
  std::wstring w = L"Log 配信 \U0001F600";
  EXPECT_EQ(platform::FromUtf8(platform::ToUtf8(w)), w);
  // The literal is split because 'b' is a hex digit and would otherwise become part of the \xFF
  // escape.
  EXPECT_EQ(platform::FromUtf8(std::string("a\xFF" "b")), L"a\uFFFDb");
  // A three-byte sequence cut after two bytes gives one replacement character for each byte.
  EXPECT_EQ(platform::FromUtf8(std::string("\xE9\x85")), L"\uFFFD\uFFFD");
}

TEST(AnsiCodePage, Cp932BytesExact) {
  // The code page is one setting for the whole process, so each of these tests sets its own and
  // does not rely on the order of the tests.
  platform::SetAnsiCodePage("CP932");
  EXPECT_EQ(platform::WideToAnsi(L"配信"), std::string("\x94\x7A\x90\x4D"));
  // Some Japanese converters map the bytes of backslash and tilde to other signs; here both must
  // stay ASCII.
  EXPECT_EQ(platform::WideToAnsi(L"a\\~b"), std::string("a\\~b"));
  // Characters without a mapping: one '?' each, the rest kept.
  EXPECT_EQ(platform::WideToAnsi(L"x\U0001F600y\u00E9z"), std::string("x?y?z"));
  // The explicit length keeps the null character in the string, and the conversion must not stop
  // at it.
  EXPECT_EQ(platform::WideToAnsi(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(platform::AnsiToWide(std::string("\x94\x7A\x90\x4D")), L"配信");
  // Invalid and truncated bytes become '?', one per byte.
  EXPECT_EQ(platform::AnsiToWide(std::string("a\xA0" "b")), L"a?b");
  // 0x94 opens a two-byte character, and its second byte is absent.
  EXPECT_EQ(platform::AnsiToWide(std::string("a\x94")), L"a?");
  EXPECT_EQ(platform::AnsiToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
  // Appending keeps what the string held, also when the text has to go
  // through the converter whole; the out-parameter form gives what the
  // returning form gives, whatever out held before.
  std::string appended = "head:";
  platform::AppendWideToAnsi(L"配信", appended);
  platform::AppendWideToAnsi(L"x\U0001F600\u00E9", appended);
  EXPECT_EQ(appended, std::string("head:\x94\x7A\x90\x4Dx??"));
  std::wstring wide = L"a longer text that was there before";
  // Bytes 94 7A give one character, 'a' stays and A0 becomes '?'. The literal is split because 'a'
  // is a hex digit.
  platform::AnsiToWide(std::string("\x94\x7A" "a\xA0"), wide);
  EXPECT_EQ(wide, L"配a?");
  platform::AnsiToWide(std::string("\x94\x7A\x90\x4D"), wide);
  EXPECT_EQ(wide, L"配信");
}

TEST(AnsiCodePage, SettingChangesEveryThread) {
  platform::SetAnsiCodePage("ISO-8859-1");
  EXPECT_EQ(platform::WideToAnsi(L"\u00E9"), std::string("\xE9"));
  std::string fromThread;
  // The new thread never sets a code page itself, so E9 shows that it uses the one set by the main
  // thread. The second character does not exist in ISO-8859-1 and becomes '?'.
  std::thread([&] { fromThread = platform::WideToAnsi(L"\u00E9配"); }).join();
  EXPECT_EQ(fromThread, std::string("\xE9?"));
  platform::SetAnsiCodePage("CP932");
  // The same character gave E9 above, so a converter kept from the former code page would show
  // here.
  EXPECT_EQ(platform::WideToAnsi(L"\u00E9"), std::string("?"));
}

TEST(AnsiCodePage, ConcurrentConversions) {
  platform::SetAnsiCodePage("CP932");
  std::vector<std::thread> threads;
  // An int for each thread: the elements of a vector<bool> share bytes, and writing neighbours
  // from several threads would be a data race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int good = 1;
      for (int i = 0; i < 2000; ++i) {
        if (platform::WideToAnsi(L"配信 log line") != std::string("\x94\x7A\x90\x4D log line")) good = 0;
        if (platform::AnsiToWide(std::string("\x94\x7A\x90\x4D")) != L"配信") good = 0;
      }
      ok[t] = good;
    });
  }
  // The joins come before the results are read, and they keep the captured locals alive while the
  // threads run.
  for (auto& th : threads) th.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

}  // namespace
