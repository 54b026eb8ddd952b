// Schedules: the stored form is the local wall-clock time, it reads back to
// the same second across daylight-saving changes, and Compare.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/base/settings.h"
#include "manager/app/schedule_manager.h"
#include "platform/registry.h"
#include "support/scoped_time_zone.h"
#include "support/test_root.h"

namespace {

// Runs a test in a zone with daylight-saving time.
class ZoneTest : public ::testing::Test {
 protected:
  // Seconds of a UTC date since 1601, times 10^7.
  static std::uint64_t Ticks(std::int64_t unixUtc) {
    return static_cast<std::uint64_t>(unixUtc + 11644473600LL) * 10000000ULL;
  }
  DWORD Raw(const wchar_t* key, const wchar_t* name) {
    DWORD v = 0;
    EXPECT_EQ(ReadRegistryDword(key, HKEY_CURRENT_USER, &v, name), 0);
    return v;
  }

  veska_test::TestRoot root_;
  veska_test::ScopedTimeZone zone_{"Europe/Berlin"};
};

// 2024-07-01 12:00:00 in Berlin (CEST, UTC+2) is 10:00:00 UTC.
constexpr std::int64_t kSummerNoon = 1719828000;
constexpr std::int64_t kSummerNoonAsUtc = 1719835200;  // 2024-07-01 12:00:00 UTC
// 2024-01-15 08:30:15 in Berlin (CET, UTC+1) is 07:30:15 UTC.
constexpr std::int64_t kWinterMorning = 1705303815;
constexpr std::int64_t kWinterMorningAsUtc = 1705307415;

TEST_F(ZoneTest, StoresTheLocalWallClockTime) {
  CCheckUpdateScheduleManager schedule;
  ASSERT_EQ(schedule.SetTimeValue(kSummerNoon), 0);
  std::uint64_t expected = Ticks(kSummerNoonAsUtc);
  EXPECT_EQ(Raw(kUpdateKey, L"TimeH"), static_cast<DWORD>(expected >> 32));
  EXPECT_EQ(Raw(kUpdateKey, L"TimeL"), static_cast<DWORD>(expected & 0xFFFFFFFF));

  CDisplayBaloonScheduleManager baloon;
  ASSERT_EQ(baloon.SetTimeValue(kWinterMorning), 0);
  expected = Ticks(kWinterMorningAsUtc);
  EXPECT_EQ(Raw(kBaloonKey, L"TimeH"), static_cast<DWORD>(expected >> 32));
  EXPECT_EQ(Raw(kBaloonKey, L"TimeL"), static_cast<DWORD>(expected & 0xFFFFFFFF));
}

TEST_F(ZoneTest, ReadsBackTheSameSecondInEitherSeason) {
  for (std::int64_t t : {kSummerNoon, kWinterMorning, kSummerNoon + 1, std::int64_t{1711846799} /* before the spring change */}) {
    CCheckUpdateScheduleManager schedule;
    ASSERT_EQ(schedule.SetTimeValue(t), 0);
    EXPECT_EQ(CCheckUpdateScheduleManager().GetTime(), t);
  }
  // Written in summer, read when the stored value is converted in winter:
  // the conversion depends on the stored date only, not on today's offset.
  EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(Ticks(kSummerNoonAsUtc)), kSummerNoon);
  EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(Ticks(kWinterMorningAsUtc)), kWinterMorning);
}

TEST_F(ZoneTest, MissingOrPartialValues) {
  CCheckUpdateScheduleManager schedule;
  EXPECT_EQ(schedule.GetTime(), 0);
  EXPECT_EQ(schedule.Compare(), -1);
  ASSERT_EQ(schedule.SetTimeValue(kSummerNoon), 0);
  ASSERT_EQ(schedule.DeleteTimeLow(), 0);
  std::uint64_t highOnly = Ticks(kSummerNoonAsUtc) & 0xFFFFFFFF00000000ULL;
  EXPECT_EQ(schedule.ReadTimeLow(), 0u);
  std::int64_t t = schedule.GetTime();
  EXPECT_NE(t, 0);
  EXPECT_EQ(t, CScheduleManager::TimeFromLocalFileTime(highOnly));
  EXPECT_LE(std::llabs(t - kSummerNoon), 430);  // the low half holds under 430 s
  EXPECT_EQ(schedule.Clear(), 0);
  EXPECT_EQ(schedule.GetTime(), 0);
  // A count below 1900 or with the top bit set is no schedule.
  EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(Ticks(-2208988800LL - 86400)), 0);
  EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(0xFFFFFFFF00000000ULL), 0);
  // A mistyped value reads as 0.
  platform::RegValue sz;
  sz.type = REG_SZ;
  sz.data = {'1', 0, 0, 0};
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kUpdateKey, L"TimeH", sz), 0);
  EXPECT_EQ(schedule.ReadTimeHigh(), 0u);
}

// Local times that give no C time (mktime fails, or the date lies before
// 1970) are no schedule: GetTime gives 0 and Compare counts them not due.
TEST_F(ZoneTest, UnconvertibleTimesAreNoSchedule) {
  struct Case {
    const char* what;
    std::int64_t localAsUtc;  // the stored wall-clock time, read as UTC
  };
  const Case cases[] = {
      {"the second mktime answers with -1", -1 + 3600},  // 1970-01-01 00:59:59 CET
      {"1900-01-01 00:00:00", -2208988800LL},
      {"1969-07-20 20:17:40", -14182940LL},
      {"the first local second of 1970", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(Ticks(c.localAsUtc)), 0);
    CCheckUpdateScheduleManager schedule;
    const std::uint64_t ticks = Ticks(c.localAsUtc);
    ASSERT_EQ(schedule.WriteTimeHigh(static_cast<DWORD>(ticks >> 32)), 0);
    ASSERT_EQ(schedule.WriteTimeLow(static_cast<DWORD>(ticks & 0xFFFFFFFF)), 0);
    EXPECT_EQ(schedule.GetTime(), 0);
    EXPECT_EQ(schedule.Compare(), -1);
  }
  // The first second after the epoch in local time is still a time.
  EXPECT_EQ(CScheduleManager::TimeFromLocalFileTime(Ticks(3601)), 1);
}

// A schedule kept in memory, for Compare around the current second.
class MemorySchedule : public CScheduleManager {
 public:
  DWORD ReadTimeHigh() override { return high; }
  DWORD ReadTimeLow() override { return low; }
  LONG WriteTimeHigh(DWORD v) override { high = v; return 0; }
  LONG WriteTimeLow(DWORD v) override { low = v; return 0; }
  LONG DeleteTimeHigh() override { high = 0; return 0; }
  LONG DeleteTimeLow() override { low = 0; return 0; }
  DWORD high = 0, low = 0;
};

TEST_F(ZoneTest, CompareAroundTheStoredSecond) {
  MemorySchedule s;
  EXPECT_EQ(s.Compare(), -1);
  std::int64_t now = std::time(nullptr);
  s.SetTimeValue(now + 60);
  EXPECT_EQ(s.Compare(), -1);
  s.SetTimeValue(now - 60);
  EXPECT_EQ(s.Compare(), 1);
  // The same second: retry when the clock ticks between the calls.
  bool sawEqual = false;
  for (int attempt = 0; attempt < 50 && !sawEqual; ++attempt) {
    std::int64_t t0 = std::time(nullptr);
    s.SetTimeValue(t0);
    int r = s.Compare();
    if (std::time(nullptr) == t0) {
      EXPECT_EQ(r, 0);
      sawEqual = true;
    }
  }
  EXPECT_TRUE(sawEqual);
  s.SetTimeAfter(3600);
  EXPECT_EQ(s.Compare(), -1);
  EXPECT_EQ(s.SetTime(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
