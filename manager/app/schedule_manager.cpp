/*
 * Keeps one point in time as a 64-bit local-time count split over two DWORDs, and tells whether it
 * has been reached. All setters end in SetTimeValue, which converts and writes both halves;
 * GetTime joins the halves and converts back, and Compare builds on it. The base class does the
 * arithmetic and reaches storage only through its virtual read, write and delete methods.
 * CRegistryScheduleManager maps these to two registry values, and the classes derived from it only
 * choose the key. Zero means no schedule throughout, in the count as well as in the converted
 * time.
 */
#include "manager/app/schedule_manager.h"

#include <ctime>

#include "common/base/settings.h"
#include "platform/local_time.h"
#include "platform/registry.h"

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDays1601To1970 = 134774;

using local_time::CivilFromDays;
using local_time::DaysFromCivil;

}  // namespace

CScheduleManager::~CScheduleManager() = default;

std::uint64_t CScheduleManager::LocalFileTimeFromTime(std::int64_t time) {
  std::tm tm{};
  if (!ToLocalTm(time, &tm)) return 0;
  // For 1970-01-01 00:00 local time DaysFromCivil gives 0, so days is 134774, seconds is
  // 11644473600 and the count returned is 116444736000000000.
  std::int64_t days = DaysFromCivil(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday) + kDays1601To1970;
  std::int64_t seconds = days * kSecondsPerDay + tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
  // Local times before 1601 have no count; they become 0, which reads back as no schedule.
  if (seconds < 0) return 0;
  return static_cast<std::uint64_t>(seconds) * kTicksPerSecond;
}

std::int64_t CScheduleManager::TimeFromLocalFileTime(std::uint64_t fileTime) {
  if (fileTime == 0) return 0;
  // Counts with the top bit set do not convert into a date.
  if (fileTime > 0x7FFFFFFFFFFFFFFFULL) return 0;
  // Whole-number division drops any fraction of a second.
  std::int64_t seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond);
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  // The largest count let through above lies near the year 30828, so the upper bound does cut off
  // some counts.
  if (year < 1900 || year > 30000) return 0;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  // A rest of 45296 seconds gives 12 hours, 754 % 60 = 34 minutes and 56 seconds.
  tm.tm_hour = static_cast<int>(rest / 3600);
  tm.tm_min = static_cast<int>((rest / 60) % 60);
  tm.tm_sec = static_cast<int>(rest % 60);
  tm.tm_isdst = -1;  // the system decides whether daylight-saving time applies
  // mktime answers -1 when it cannot convert; like any time before 1970 that
  // is no schedule rather than one long due.
  const std::int64_t time = static_cast<std::int64_t>(std::mktime(&tm));
  return time < 0 ? 0 : time;
}

int CScheduleManager::Compare() {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t stored = GetTime();
  // Without this test a missing schedule, stored as 0, would look long past and give 1.
  if (stored == 0) return -1;
  if (now < stored) return -1;
  return now == stored ? 0 : 1;
}

LONG CScheduleManager::SetTimeValue(std::int64_t time) {
  std::uint64_t count = LocalFileTimeFromTime(time);
  // The count 0x019DB1DED53E8000 is written as high 0x019DB1DE and low 0xD53E8000; GetTime puts
  // them together again in the same order.
  WriteTimeHigh(static_cast<DWORD>(count >> 32));
  return WriteTimeLow(static_cast<DWORD>(count & 0xFFFFFFFFu));
}

LONG CScheduleManager::SetTime(const std::int64_t* time) {
  if (!time) return ERROR_INVALID_PARAMETER;
  return SetTimeValue(*time);
}

LONG CScheduleManager::SetTimeAfter(std::int64_t seconds) {
  // A negative number of seconds gives a time already past, for which Compare returns 1.
  std::int64_t t = static_cast<std::int64_t>(std::time(nullptr)) + seconds;
  return SetTime(&t);
}

LONG CScheduleManager::Clear() {
  DeleteTimeHigh();
  return DeleteTimeLow();
}

std::int64_t CScheduleManager::GetTime() {
  DWORD high = ReadTimeHigh();
  DWORD low = ReadTimeLow();
  // Absent values are read as 0, so a cleared schedule ends here. One half alone may be 0 in a
  // valid count, hence the test of both.
  if (high == 0 && low == 0) return 0;
  return TimeFromLocalFileTime((static_cast<std::uint64_t>(high) << 32) | low);
}

DWORD CRegistryScheduleManager::ReadValue(const wchar_t* name) {
  DWORD value = 0;
  if (ReadRegistryDword(m_key, HKEY_CURRENT_USER, &value, name) != ERROR_SUCCESS) return 0;
  return value;
}

LONG CRegistryScheduleManager::DeleteValue(const wchar_t* name) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, m_key, 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // The outcome is not looked at, so deleting a value that is already absent is no error; a key
  // that cannot be opened is reported above.
  RegDeleteValueW(key, name);
  return RegCloseKey(key);
}

DWORD CRegistryScheduleManager::ReadTimeHigh() { return ReadValue(kTimeHighValue); }
DWORD CRegistryScheduleManager::ReadTimeLow() { return ReadValue(kTimeLowValue); }
LONG CRegistryScheduleManager::WriteTimeHigh(DWORD value) { return WriteRegistryDword(m_key, value, kTimeHighValue); }
LONG CRegistryScheduleManager::WriteTimeLow(DWORD value) { return WriteRegistryDword(m_key, value, kTimeLowValue); }
LONG CRegistryScheduleManager::DeleteTimeHigh() { return DeleteValue(kTimeHighValue); }
LONG CRegistryScheduleManager::DeleteTimeLow() { return DeleteValue(kTimeLowValue); }

// The base keeps only the pointer to the key name, so that text must outlive the object.
CCheckUpdateScheduleManager::CCheckUpdateScheduleManager() : CRegistryScheduleManager(kUpdateKey) {}

CDisplayBaloonScheduleManager::CDisplayBaloonScheduleManager() : CRegistryScheduleManager(kBaloonKey) {}
