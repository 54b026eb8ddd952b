/*
 * Exercises one update entry: how its texts become numbers, times and addresses, how it is filled
 * from an XML module, and how delivery marks are kept in the registry. The tests on plain setters
 * need only an element, while the ModuleParse fixture loads XML first and parses the found node
 * together with a URL map. Local times depend on the process time zone, so tests that compare them
 * set a zone before reading or formatting. Registry tests write values and compare single reads
 * with snapshots of a whole key. Status 0 means success, 2 a wrong argument and 19 a cached path
 * that is refused.
 */
#include <ctime>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "common/updateinfo/module_marks.h"
#include "common/updateinfo/tvs_xml.h"
#include "common/updateinfo/update_info_element.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/registry.h"
#include "support/reg_values.h"
#include "support/test_root.h"
#include "updateinfo/xml_test_support.h"

namespace {

// One row for the id and size tests: the text given to the setter and the number expected back.
struct NumberCase {
  const wchar_t* text;
  std::uint64_t value;
};

TEST(UpdateInfoElement, IdTextReadsLikeWcstoullBase16) {
  // Leading blanks, a sign and a 0x prefix are accepted, and reading stops at the first character
  // that is no hex digit, so "12g4" gives 0x12. "-1" wraps to all ones. The last row is 2^64, one
  // more than fits, and is held at the maximum like the 40 digits.
  const NumberCase cases[] = {
      {L"", 0},
      {L"00000000000000FF", 0xff},
      {L"0xff", 0xff},
      {L"0XFF", 0xff},
      {L"  \tff", 0xff},
      {L"+1f", 0x1f},
      {L"-1", UINT64_MAX},
      {L"12g4", 0x12},
      {L"zz", 0},
      {L"FFFFFFFFFFFFFFFF", UINT64_MAX},
      {L"1234567890abcdef1234567890abcdef12345678", UINT64_MAX},  // 40 digits overflow
      {L"10000000000000000", UINT64_MAX},
  };
  for (const auto& c : cases) {
    CUpdateInfoElement e;
    e.SetIdText(c.text);
    EXPECT_EQ(e.GetId(), c.value) << std::wstring(c.text).size();
  }
}

TEST(UpdateInfoElement, IdTextForms) {
  CUpdateInfoElement e;
  EXPECT_EQ(e.GetIdText(), L"0000000000000000");
  e.SetIdText(L"00000000000000FF");
  // The text is produced from the number, so the capitals given are not kept: GetIdText uses 16
  // lower-case digits, the registry value name 16 upper-case ones.
  EXPECT_EQ(e.GetIdText(), L"00000000000000ff");
  EXPECT_EQ(e.GetDeliveryValueName(), L"00000000000000FF");
  e.SetId(0xABCDEF0123456789ull);
  EXPECT_EQ(e.GetIdText(), L"abcdef0123456789");
  EXPECT_EQ(FormatIdUpper(e.GetId()), L"ABCDEF0123456789");
  // Null is ignored and leaves the earlier id in place.
  e.SetIdText(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(e.GetId(), 0xABCDEF0123456789ull);
}

TEST(UpdateInfoElement, SizeTextReadsBase10) {
  // The rules are the same in base 10: "12kB" stops at the k, "abc" has no digit and gives 0, and
  // a number too large for 64 bits is held at the maximum.
  const NumberCase cases[] = {
      {L"123456789012", 123456789012ull},
      {L"12kB", 12},
      {L"abc", 0},
      {L" 42 ", 42},
      {L"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) {
    CUpdateInfoElement e;
    e.SetSizeText(c.text);
    EXPECT_EQ(e.GetSize(), c.value) << std::wstring(c.text).size();
  }
}

TEST(UpdateInfoElement, LastWriteTimeTextInJapan) {
  // The sign in a POSIX zone string is reversed, so JST-9 lies nine hours ahead of UTC. Time 0
  // therefore shows as 1970.01.01 09:00, which is what a new element shows after its text was
  // refused.
  veska_test::ScopedTimeZone tz("JST-9");
  struct Case {
    const wchar_t* text;
    const wchar_t* shown;  // FormatLastWriteTime with the default format
  };
  // Date fields need no leading zeros but must be separated by dots, and blank space must part the
  // day from the hour. Seconds and trailing words do not change the result. Month, day, hour and
  // minute are checked against fixed ranges, not against the length of the month.
  const Case cases[] = {
      {L"2009.4.1 9:05", L"2009.04.01 09:05"},
      {L"2009.4.1 9:05:30", L"2009.04.01 09:05"},
      {L"2009.4.1     9:05", L"2009.04.01 09:05"},
      {L"2009.4.1\t9:05 trailing", L"2009.04.01 09:05"},
      {L"2009.4.19:05", L"1970.01.01 09:00"},  // "19" is the day; no hour follows
      {L"2009.12.31 23:59", L"2009.12.31 23:59"},
      {L"2009.4.1", L"1970.01.01 09:00"},
      {L"2009/4/1 9:05", L"1970.01.01 09:00"},
      {L"2009.13.1 9:05", L"1970.01.01 09:00"},
      {L"2009.0.1 9:05", L"1970.01.01 09:00"},
      {L"2009.4.32 9:05", L"1970.01.01 09:00"},
      {L"2009.4.0 9:05", L"1970.01.01 09:00"},
      {L"1899.4.1 9:05", L"1970.01.01 09:00"},
      {L"2009.4.1 24:00", L"1970.01.01 09:00"},
      {L"2009.4.1 9:60", L"1970.01.01 09:00"},
      {L"2009.4.1 -1:00", L"1970.01.01 09:00"},
      {L"99999999999.1.1 0:00", L"1970.01.01 09:00"},
      {L"1969.12.31 23:00", L"1970.01.01 09:00"},  // before the calendar's start
      {L"3001.1.1 9:00", L"1970.01.01 09:00"},     // after its end
      {L"3000.12.31 23:59", L"3000.12.31 23:59"},
      {L"2009.4.31 9:05", L"2009.05.01 09:05"},  // day 31 passes the checks and rolls over
      {L"", L"1970.01.01 09:00"},
  };
  for (const auto& c : cases) {
    CUpdateInfoElement e;
    e.SetLastWriteTimeText(c.text);
    std::wstring shown;
    // Formatting runs for refused texts too, since the untouched time 0 is the expected result
    // there.
    e.FormatLastWriteTime(shown);
    EXPECT_EQ(shown, c.shown) << std::wstring(c.text).size();
  }
  CUpdateInfoElement e;
  ASSERT_TRUE(e.SetLastWriteTimeText(L"2009.4.1 9:05"));
  EXPECT_EQ(e.GetLastWriteTime(), 1238544300);  // 2009-04-01 00:05 UTC
  // Hour 25 is refused as a whole: the call returns false and the date part does not replace the
  // stored time.
  EXPECT_FALSE(e.SetLastWriteTimeText(L"2009.4.1 25:00"));
  EXPECT_EQ(e.GetLastWriteTime(), 1238544300);  // unchanged
  std::wstring custom;
  e.FormatLastWriteTime(custom, L"%Y-%m-%d");
  EXPECT_EQ(custom, L"2009-04-01");
}

TEST(UpdateInfoElement, LastWriteTimeFollowsDaylightSaving) {
  // One hour ahead of UTC in winter and two in summer. Summer time runs from the last Sunday of
  // March to the last Sunday of October.
  veska_test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  CUpdateInfoElement summer, winter;
  ASSERT_TRUE(summer.SetLastWriteTimeText(L"2009.7.1 12:00"));
  ASSERT_TRUE(winter.SetLastWriteTimeText(L"2009.1.1 12:00"));
  // Both texts say 12:00, yet the offset is taken from each date: 12 - 2 = 10:00 UTC in July and
  // 12 - 1 = 11:00 UTC in January.
  EXPECT_EQ(summer.GetLastWriteTime(), 1246442400);  // 10:00 UTC
  EXPECT_EQ(winter.GetLastWriteTime(), 1230807600);  // 11:00 UTC
  std::wstring shown;
  summer.FormatLastWriteTime(shown);
  EXPECT_EQ(shown, L"2009.07.01 12:00");
}

TEST(UpdateInfoElement, LastWriteTimeAroundDaylightSavingChanges) {
  veska_test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    const wchar_t* text;
    std::int64_t utc;
  };
  // The changes of 2009 are on 29 March (02:00 -> 03:00) and 25 October
  // (03:00 -> 02:00); the days around them and the hours next to them.
  const Case cases[] = {
      {L"2009.3.28 12:00", 1238238000}, {L"2009.3.29 1:59", 1238288340}, {L"2009.3.29 3:00", 1238288400},
      {L"2009.3.30 12:00", 1238407200}, {L"2009.10.24 12:00", 1256378400}, {L"2009.10.25 4:00", 1256439600},
      {L"2009.10.26 12:00", 1256554800}, {L"2009.3.28 12:00", 1238238000},  // again, after the others
  };
  // 1:59 and 3:00 on 29 March are 61 minutes apart on the clock but only 60 seconds apart in UTC.
  // From 24 October 12:00 to 25 October 4:00 the clock moves 16 hours and UTC 17. Repeating the
  // first row shows that reading other days in between does not alter its result.
  for (const auto& c : cases) {
    CUpdateInfoElement e;
    ASSERT_TRUE(e.SetLastWriteTimeText(c.text));
    EXPECT_EQ(e.GetLastWriteTime(), c.utc) << std::wstring(c.text).size();
  }
  // Every unambiguous hour of the weeks around both changes agrees with mktime.
  for (int month : {3, 10}) {
    for (int day = 20; day <= 31; ++day) {
      for (int hour = 0; hour < 24; ++hour) {
        // 02:30 does not exist on 29 March and occurs twice on 25 October, so there is no single
        // right answer to compare.
        if ((month == 3 && day == 29 && hour == 2) || (month == 10 && day == 25 && hour == 2)) continue;
        std::tm tm{};
        // tm_year counts from 1900 and tm_mon from 0, so 109 is 2009 and the month is lowered by
        // one.
        tm.tm_year = 109;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = 30;
        // A negative value makes mktime work out itself whether summer time applies. The zero left
        // by the initialiser would claim winter time for every date.
        tm.tm_isdst = -1;
        const std::time_t expected = std::mktime(&tm);
        CUpdateInfoElement e;
        const std::wstring text = L"2009." + std::to_wstring(month) + L"." + std::to_wstring(day) + L" " +
                                  std::to_wstring(hour) + L":30";
        ASSERT_TRUE(e.SetLastWriteTimeText(text));
        EXPECT_EQ(e.GetLastWriteTime(), static_cast<std::int64_t>(expected)) << month << "/" << day << " " << hour;
      }
    }
  }
}

// The table's time text is the local time localtime_r gives, also for the
// days whose offset the reading of times has already worked out: every
// quarter hour of the weeks around the changes, in zones east and west of
// UTC and one whose summer time moves the clock by half an hour.
TEST(UpdateInfoElement, LastWriteTimeShownAsLocaltimeShowsIt) {
  // The fourth zone lies south of the equator: its summer time starts in October and ends in
  // April, so it spans the turn of the year. UTC0 has no change at all.
  const char* const zones[] = {"JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                               "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", "UTC0"};
  for (const char* zone : zones) {
    veska_test::ScopedTimeZone tz(zone);
    // Reading noon of every day of 2009 makes the offsets of those days known.
    for (int month = 1; month <= 12; ++month) {
      // Stopping at 28 gives a valid date in February as well. Days 29 to 31 stay unread, so the
      // ranges below contain both read and unread days within 2009.
      for (int day = 1; day <= 28; ++day) {
        CUpdateInfoElement e;
        ASSERT_TRUE(e.SetLastWriteTimeText(L"2009." + std::to_wstring(month) + L"." + std::to_wstring(day) + L" 12:00"));
      }
    }
    // Noon 1 March to noon 15 April and 1 October to 15 November 2009 UTC,
    // and the same weeks of 2010 (days not read above).
    for (const std::int64_t from : {1235908800, 1254398400, 1267444800, 1285934400}) {
      // 46 days of 96 quarter hours make 4416 times for each start, enough to meet the minutes
      // directly before and after a change.
      for (std::int64_t t = from; t < from + 46 * 86400; t += 900) {
        CUpdateInfoElement e;
        e.SetLastWriteTime(t);
        std::wstring shown;
        e.FormatLastWriteTime(shown);
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        ASSERT_NE(localtime_r(&tt, &tm), nullptr);
        wchar_t expected[32];
        // wcsftime returns 0 when the buffer is too small, and its content could not be compared
        // then.
        ASSERT_GT(std::wcsftime(expected, 32, L"%Y.%m.%d %H:%M", &tm), 0u);
        // An ASSERT ends the test at the first difference instead of reporting thousands of them.
        ASSERT_EQ(shown, expected) << zone << " " << t;
      }
    }
  }
}

TEST(UpdateInfoElement, LastWriteTimeFollowsAChangedZone) {
  // The same text is read in three zones by one element. An offset remembered for 1 July in one
  // zone must not be used in the next: noon becomes 03:00, 10:00 and 12:00 UTC.
  CUpdateInfoElement e;
  {
    veska_test::ScopedTimeZone tz("JST-9");
    ASSERT_TRUE(e.SetLastWriteTimeText(L"2009.7.1 12:00"));
    EXPECT_EQ(e.GetLastWriteTime(), 1246417200);  // 03:00 UTC
  }
  {
    veska_test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(e.SetLastWriteTimeText(L"2009.7.1 12:00"));
    EXPECT_EQ(e.GetLastWriteTime(), 1246442400);  // 10:00 UTC
  }
  {
    veska_test::ScopedTimeZone tz("UTC0");
    ASSERT_TRUE(e.SetLastWriteTimeText(L"2009.7.1 12:00"));
    EXPECT_EQ(e.GetLastWriteTime(), 1246449600);
  }
}

TEST(UpdateInfoElement, SettersGivenNothingKeepTheField) {
  CUpdateInfoElement e;
  e.SetName(L"n");
  e.SetName(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(e.GetName(), L"n");
  CUpdateInfoTargetElement t;
  t.SetVersion(L"1.0");
  t.SetVersion(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(t.GetVersion(), L"1.0");
  // The element stores its own copy of the target, so setting version 2.0 on t later reaches
  // neither e nor its copy.
  e.AddTarget(t);
  CUpdateInfoElement copy = e;
  t.SetVersion(L"2.0");
  EXPECT_EQ(copy.GetTarget(0).GetVersion(), L"1.0");
  // With one target, index 1 is just past the end and throws instead of returning an empty target.
  EXPECT_THROW(copy.GetTarget(1), std::out_of_range);
}

TEST(UpdateInfoElement, StandardImportance) {
  // The text is compared exactly, with no trimming and no reading as a number. Empty and "1" are
  // standard, while " 1" and "01" are not.
  const std::pair<const wchar_t*, bool> cases[] = {{L"", true}, {L"1", true}, {L"2", false}, {L" 1", false},
                                                   {L"01", false}};
  for (const auto& [text, standard] : cases) {
    CUpdateInfoElement e;
    e.SetImportance(text);
    EXPECT_EQ(e.IsStandardImportance(), standard) << std::wstring(text).size();
  }
}

// Returns the name of the first value under the key exactly as stored. Opening a value by name
// ignores case and could not show whether capitals were written. A missing key or a key without
// values gives an empty string.
std::wstring StoredValueName(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return L"";
  wchar_t name[256];
  // Goes in as the buffer size in characters and comes back as the name's length without the
  // terminator, which is what assign needs.
  DWORD chars = 256;
  DWORD type = 0;
  BYTE data[16];
  DWORD size = sizeof(data);
  std::wstring out;
  if (RegEnumValueW(h, 0, name, &chars, &type, data, &size) == ERROR_SUCCESS) out.assign(name, chars);
  RegCloseKey(h);
  return out;
}

TEST(UpdateInfoElement, DeliveryMarkRoundTrip) {
  veska_test::TestRoot root;
  CUpdateInfoElement e;
  e.SetIdText(L"00000000000000ff");
  EXPECT_TRUE(e.IsUndelivered());
  ASSERT_EQ(e.MarkDelivered(), 0);
  EXPECT_FALSE(e.IsUndelivered());
  // The value is named by the upper-case id and holds REG_DWORD 1.
  EXPECT_EQ(StoredValueName(kDeliveryRegistryKey), L"00000000000000FF");
  platform::RegValue value;
  ASSERT_EQ(platform::RegReadValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, L"00000000000000FF", &value), 0);
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_DWORD));
  // A REG_DWORD is stored with its lowest byte first, so 1 is the bytes 1, 0, 0, 0.
  EXPECT_EQ(value.data, (std::vector<BYTE>{1, 0, 0, 0}));

  CUpdateInfoElement other;
  // A different id has its own value name, so the mark of 0xff must not count for 0x100.
  other.SetId(0x100);
  EXPECT_TRUE(other.IsUndelivered());

  // Another type or zero data counts as undelivered.
  platform::RegValue text{REG_SZ, {'1', 0, 0, 0}};
  // These four bytes would be a nonzero number if read as a DWORD, so only the type can make the
  // mark invalid.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, other.GetDeliveryValueName(), text), 0);
  EXPECT_TRUE(other.IsUndelivered());
  platform::RegValue zero{REG_DWORD, {0, 0, 0, 0}};
  // Here type and size are right and only the value 0 keeps the entry undelivered.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, other.GetDeliveryValueName(), zero), 0);
  EXPECT_TRUE(other.IsUndelivered());

  // Deleting the key forgets every mark.
  HKEY parent = nullptr;
  // RegDeleteKeyW takes a subkey name relative to an open key, so the parent of Delivery is opened
  // first.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\1.0", 0,
                          KEY_ALL_ACCESS, &parent),
            0);
  ASSERT_EQ(RegDeleteKeyW(parent, L"Delivery"), 0);
  RegCloseKey(parent);
  EXPECT_TRUE(e.IsUndelivered());
}

// The marks and targets read once for a whole list answer as the reads one
// value at a time do, for every form a value may take.
TEST(UpdateInfoElement, MarksAndTargetsReadOnceAnswerAsSingleReads) {
  veska_test::TestRoot root;
  // One registry value and the answer that both ways of reading must give for its id.
  struct Case {
    std::uint64_t id;
    const wchar_t* valueName;  // null: no value
    platform::RegValue value;
    bool delivered;
  };
  // A mark counts when it is a REG_DWORD of exactly four bytes with any nonzero value, 0x80000000
  // included. The rows with two and five bytes start with 1 and fail by size alone, and the
  // REG_BINARY row fails by type alone.
  const Case cases[] = {
      {0x10, L"0000000000000010", veska_test::RegDword(1), true},
      {0x11, L"0000000000000011", veska_test::RegDword(0x80000000), true},
      {0xab, L"00000000000000ab", veska_test::RegDword(1), true},  // names compare case-insensitively
      {0x12, L"0000000000000012", veska_test::RegDword(0), false},
      {0x13, L"0000000000000013", veska_test::RegString(L"1"), false},
      {0x14, L"0000000000000014", platform::RegValue{REG_DWORD, {1, 0}}, false},
      {0x15, L"0000000000000015", platform::RegValue{REG_DWORD, {1, 0, 0, 0, 0}}, false},
      {0x16, L"0000000000000016", platform::RegValue{REG_BINARY, {1, 0, 0, 0}}, false},
      {0x17, nullptr, {}, false},
  };
  // No Delivery key at all: nothing is delivered.
  EXPECT_FALSE(CDeliveryMarks::Read().IsDelivered(0x10));
  for (const Case& c : cases) {
    if (c.valueName) {
      ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, c.valueName, c.value), 0);
    }
  }
  // Taken after all rows are written, because the object holds the values as they were at this
  // call.
  const CDeliveryMarks marks = CDeliveryMarks::Read();
  for (const Case& c : cases) {
    CUpdateInfoElement e;
    e.SetId(c.id);
    // Both routes are held against the same expectation: the snapshot by id, and the element
    // through its own registry lookup.
    EXPECT_EQ(marks.IsDelivered(c.id), c.delivered) << std::hex << c.id;
    EXPECT_EQ(e.IsUndelivered(), !c.delivered) << std::hex << c.id;
  }
  // What was read stays as it was read: a later mark is seen by the next read.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, L"0000000000000017", veska_test::RegDword(1)),
            0);
  EXPECT_FALSE(marks.IsDelivered(0x17));
  EXPECT_TRUE(CDeliveryMarks::Read().IsDelivered(0x17));

  const std::wstring target = kTargetKey;
  // Nothing has been written under the target key yet, and reading it gives an empty set.
  EXPECT_FALSE(CTargetKeys::Read().Contains(L"chosen"));
  // The value 0 is deliberate: for a target the presence of a DWORD is enough, whereas a delivery
  // mark of 0 does not count.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"Chosen", veska_test::RegDword(0)), 0);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"text", veska_test::RegString(L"1")), 0);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"", veska_test::RegDword(1)), 0);
  const CTargetKeys targets = CTargetKeys::Read();
  EXPECT_TRUE(targets.Contains(L"chosen"));  // any DWORD, in any case
  EXPECT_TRUE(targets.Contains(L"CHOSEN"));
  EXPECT_FALSE(targets.Contains(L"text"));
  EXPECT_FALSE(targets.Contains(L"other"));
  EXPECT_FALSE(targets.Contains(L""));  // the default value names no key
}

// Keeps the document and the URL map as members so that both outlive the node and the element used
// in a test.
class ModuleParse : public ::testing::Test {
 protected:
  ModuleParse() : m_map(xml_test::ExampleHosts()) {}
  // The returned node belongs to m_doc, so it must be used before the next call loads another
  // document. It is null when the path is not found.
  const CTvsXmlNode* Module(const std::string& xml) {
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns a pointer.
    EXPECT_TRUE(m_doc.LoadFromMemory(xml));
    return m_doc.FindPath(m_doc.GetRoot(), L"tavrinOnlineUpdate\\NorrelModule");
  }
  CURLTypeMap m_map;
  CTvsXmlDocument m_doc;
};

TEST_F(ModuleParse, ReadsEveryField) {
  // The lastWriteTime text is local time, and the number expected for it below holds for a zone
  // nine hours ahead of UTC.
  veska_test::ScopedTimeZone tz("JST-9");
  const CTvsXmlNode* m = Module(
      "<tavrinOnlineUpdate><NorrelModule type=' patch '>"
      "<path type='tvdl01'> mods/a.exe </path><info type='tvdl03'>info/a.html</info>"
      "<name>first</name><name> Second &amp; last </name>"
      "<description>line1\r\nline2</description><id>00000000000000FF</id><size>123456789012</size>"
      "<lastWriteTime>2009.4.1 9:05</lastWriteTime><importance>2</importance>"
      "<compressionType>cab</compressionType><unknown>x</unknown>"
      "<target type='t1' folder='f1' name='n1' version='1.0.0.1' timestamp='2009.04.01'/>"
      "<target type='t2'/><target name=' n3 '/>"
      "</NorrelModule></tavrinOnlineUpdate>");
  ASSERT_NE(m, nullptr);
  CUpdateInfoElement e;
  ASSERT_EQ(e.ParseFromNode(&m_doc, m, &m_map), 0);
  EXPECT_EQ(e.GetType(), L"patch");
  // The type attribute selects the address form and the trimmed element text fills it: tvdl01 and
  // "mods/a.exe" give this download address, while tvdl03 selects another host for the info page.
  EXPECT_EQ(e.GetPath(), L"https://gw.example/download/mods/a.exe");
  EXPECT_FALSE(e.IsLocalFile());
  EXPECT_EQ(e.GetInfo(), L"http://www.example/info/a.html");
  // Of two name children the last one counts, trimmed and with its entity decoded.
  EXPECT_EQ(e.GetName(), L"Second & last");
  EXPECT_EQ(e.GetDescription(), L"line1\r\nline2");
  EXPECT_EQ(e.GetIdText(), L"00000000000000ff");
  EXPECT_EQ(e.GetSize(), 123456789012ull);
  EXPECT_EQ(e.GetLastWriteTime(), 1238544300);
  EXPECT_EQ(e.GetImportance(), L"2");
  EXPECT_EQ(e.GetCompressionType(), L"cab");
  ASSERT_EQ(e.GetTargetCount(), 3u);
  EXPECT_EQ(e.GetTarget(0).GetType(), L"t1");
  EXPECT_EQ(e.GetTarget(0).GetFolder(), L"f1");
  EXPECT_EQ(e.GetTarget(0).GetName(), L"n1");
  EXPECT_EQ(e.GetTarget(0).GetVersion(), L"1.0.0.1");
  EXPECT_EQ(e.GetTarget(0).GetTimestamp(), L"2009.04.01");
  // A target is kept even when most attributes are absent. The missing ones read as empty strings.
  EXPECT_EQ(e.GetTarget(1).GetType(), L"t2");
  EXPECT_EQ(e.GetTarget(1).GetName(), L"");
  EXPECT_EQ(e.GetTarget(2).GetName(), L"n3");
  EXPECT_EQ(e.GetKey(), L"");
}

TEST_F(ModuleParse, MissingPartsKeepDefaults) {
  const CTvsXmlNode* m = Module(
      "<tavrinOnlineUpdate><NorrelModule><path>a.exe</path><info type='nope'>x</info><name/>"
      "<size>abc</size></NorrelModule></tavrinOnlineUpdate>");
  CUpdateInfoElement e;
  // Set beforehand to show that the empty name element overwrites an existing value and is not
  // treated as absent.
  e.SetName(L"preset");
  ASSERT_EQ(e.ParseFromNode(&m_doc, m, &m_map), 0);
  EXPECT_EQ(e.GetType(), L"");
  EXPECT_EQ(e.GetPath(), L"");  // no type attribute
  EXPECT_EQ(e.GetInfo(), L"");  // unknown type
  EXPECT_EQ(e.GetName(), L"");  // an empty child sets the empty string
  EXPECT_EQ(e.GetId(), 0u);
  EXPECT_EQ(e.GetSize(), 0u);
  EXPECT_EQ(e.GetLastWriteTime(), 0);
}

// The modules of one document share the attribute texts they repeat: every
// target still reads exactly what its own attributes say (blank, padded,
// Japanese, long, and more distinct values than are kept for sharing).
TEST(UpdateInfoElement, RepeatedAttributeTextsReadAsWritten) {
  std::string xml = "<NorrelModule type=\" patch \">";
  // The remainders control repetition: folders and versions recur often, while all 6000 names
  // differ. Every third folder starts with Shift_JIS bytes, every fifth version is blank, and
  // every eleventh timestamp is 40 letters plus a digit.
  for (int i = 0; i < 6000; ++i) {
    xml += "<target type=\"file\" folder=\"" + std::string(i % 3 ? "F" : "\x93\xfa\x96\x7b ") +
           std::to_string(i % 7) + "\" name=\"  n" + std::to_string(i) + ".dll\" version=\"" +
           (i % 5 ? "1.0." + std::to_string(i % 50) : std::string("   ")) + "\" timestamp=\"" +
           (i % 11 ? std::string() : std::string(40, 'x') + std::to_string(i % 2)) + "\"/>";
  }
  xml += "</NorrelModule>";
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromMemory(xml));
  // Built from the loaded document and passed in its place, so the names looked up here serve the
  // parse and the comparison below.
  const CUpdateInfoModuleAtoms atoms(doc);
  const CTvsXmlNode* module = doc.GetRoot()->GetFirstChild();
  CUpdateInfoElement e;
  // The module has no path or info element, so no address has to be formed and the URL map may be
  // null.
  ASSERT_EQ(e.ParseFromNode(atoms, module, nullptr), 0);
  EXPECT_EQ(e.GetType(), L"patch");
  ASSERT_EQ(e.GetTargetCount(), 6000u);
  std::size_t i = 0;
  // Every child of the module is a target, so stepping the sibling and the index together pairs
  // each node with its parsed entry.
  for (const CTvsXmlNode* t = module->GetFirstChild(); t; t = t->GetNextSibling(), ++i) {
    const CUpdateInfoTargetElement& target = e.GetTarget(i);
    // Reads the attribute straight from its node, apart from the parsed entry, and compares the
    // two. An attribute reported as absent must match an empty field.
    const auto expect = [t](CTvsAtom name, const std::wstring& field) {
      std::wstring direct;
      if (!CTvsXmlDocument::GetAttribute(t, name, direct)) direct.clear();
      EXPECT_EQ(field, direct);
    };
    expect(atoms.target.type, target.GetType());
    expect(atoms.target.folder, target.GetFolder());
    expect(atoms.target.name, target.GetName());
    expect(atoms.target.version, target.GetVersion());
    expect(atoms.target.timestamp, target.GetTimestamp());
  }
  // Fixed texts back up the comparison above, which would not notice both readings being wrong in
  // the same way. Target 11 has a timestamp because 11 % 11 is 0, and it ends in 1 because 11 is
  // odd.
  EXPECT_EQ(e.GetTarget(0).GetFolder(), L"\x65E5\x672C 0");
  EXPECT_EQ(e.GetTarget(0).GetVersion(), L"");
  EXPECT_EQ(e.GetTarget(1).GetName(), L"n1.dll");
  EXPECT_EQ(e.GetTarget(11).GetTimestamp(), std::wstring(40, L'x') + L"1");
}

TEST_F(ModuleParse, WrongArguments) {
  const CTvsXmlNode* m = Module("<tavrinOnlineUpdate><NorrelModule/><other/></tavrinOnlineUpdate>");
  CUpdateInfoElement e;
  EXPECT_EQ(e.ParseFromNode(nullptr, m, &m_map), 2);
  EXPECT_EQ(e.ParseFromNode(&m_doc, nullptr, &m_map), 2);
  // The sibling is the element named other: a node that is not a module is refused like a null
  // one.
  EXPECT_EQ(e.ParseFromNode(&m_doc, m->GetNextSibling(), &m_map), 2);
  EXPECT_EQ(e.ParseFromCachedNode(&m_doc, m, &m_map, static_cast<const wchar_t*>(nullptr)), 2);
  CUpdateInfoTargetElement t;
  // The node is a valid module but not a target, so the target's parser refuses it.
  EXPECT_EQ(t.ParseFromNode(&m_doc, m), 2);
  EXPECT_EQ(t.ParseFromNode(nullptr, m), 2);
}

// A module's addresses are what the URL table formats for its type and
// text, for every type of the table and texts that need no template, and a
// copy of the module has the same; one set whole replaces them.
TEST_F(ModuleParse, AddressesAreWhatTheUrlTableFormats) {
  const char* types[] = {"udinfo", "tvdl01", "tvdl02", "tvdl03", "page01", "nr_udinfo", "unknown", ""};
  // The texts cover a plain name, outer and inner blanks, no text, Shift_JIS bytes, and a %s that
  // belongs to the name itself.
  const char* texts[] = {"a.exe", " sub/b c.exe ", "", "\x83\x65\x83\x58\x83\x67.html", "x%sy"};
  for (const char* type : types) {
    for (const char* text : texts) {
      // The info type is padded with blanks and the path type is not, yet both must lead to the
      // same address.
      const CTvsXmlNode* m = Module(std::string("<tavrinOnlineUpdate><NorrelModule><path type='") + type + "'>" +
                                    text + "</path><info type=' " + type + " '>" + text +
                                    "</info></NorrelModule></tavrinOnlineUpdate>");
      ASSERT_NE(m, nullptr);
      CUpdateInfoElement e;
      ASSERT_EQ(e.ParseFromNode(&m_doc, m, &m_map), 0);
      std::wstring argument;
      // Decodes and trims as the expected result needs, since FormatUrl is given the finished wide
      // text.
      CTvsXmlDocument::DecodeTrimmed(text, argument);
      std::wstring trimmedType;
      CTvsXmlDocument::DecodeTrimmed(type, trimmedType);
      // An element without text has no address.
      const std::wstring expected = *text ? m_map.FormatUrl(trimmedType, argument) : std::wstring();
      EXPECT_EQ(e.GetPath(), expected) << type << " " << text;
      EXPECT_EQ(e.GetInfo(), expected) << type << " " << text;
      const CUpdateInfoElement copy = e;
      EXPECT_EQ(copy.GetPath(), expected);
      // Setting a full path replaces the one built from type and text. The copy was made earlier
      // and must keep the old address.
      e.SetPath(L"/local/whole.exe");
      EXPECT_EQ(e.GetPath(), L"/local/whole.exe");
      EXPECT_EQ(copy.GetPath(), expected);
    }
  }
}

TEST_F(ModuleParse, CachedPathIsNextToTheFile) {
  struct Case {
    const char* text;
    const wchar_t* file;
    int rc;
    const wchar_t* path;
  };
  // The file path alone is 7 + 260 + 11 = 278 characters long. The string must outlive the table
  // below, which stores only its pointer.
  const std::wstring longFile = L"/cache/" + std::wstring(260, L'x') + L"/nr_abc.tbl";
  // The trimmed text is joined to the folder of the cache file, and a subfolder is allowed. Status
  // 19 is given for a text that climbs out with "..", for an absolute one, for a cache file name
  // without a folder and for one that is too long.
  const Case cases[] = {
      {"setup.exe", L"/cache/0001/nr_abc.tbl", 0, L"/cache/0001/setup.exe"},
      {" sub/setup.exe ", L"/cache/0001/nr_abc.tbl", 0, L"/cache/0001/sub/setup.exe"},
      {"../../etc/passwd", L"/cache/0001/nr_abc.tbl", 19, L""},
      {"/etc/passwd", L"/cache/0001/nr_abc.tbl", 19, L""},
      {"setup.exe", L"nr_abc.tbl", 19, L""},
      {"setup.exe", longFile.c_str(), 19, L""},
  };
  for (const auto& c : cases) {
    const CTvsXmlNode* m = Module(std::string("<tavrinOnlineUpdate><NorrelModule><path type='tvdl01'>") + c.text +
                                  "</path><info type='tvdl01'>i.html</info></NorrelModule></tavrinOnlineUpdate>");
    CUpdateInfoElement e;
    EXPECT_EQ(e.ParseFromCachedNode(&m_doc, m, &m_map, c.file), c.rc) << c.text;
    // After a refusal the path is empty and the element does not count as a local file, so no
    // partly built path is left behind.
    EXPECT_EQ(e.GetPath(), c.path) << c.text;
    EXPECT_EQ(e.IsLocalFile(), c.rc == 0) << c.text;
    if (c.rc == 0) {
      // Only the path becomes local. The info address of a cached module still comes from the URL
      // table.
      EXPECT_EQ(e.GetInfo(), L"https://gw.example/download/i.html");
    }
  }
}

}  // namespace
