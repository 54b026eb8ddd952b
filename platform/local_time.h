// Local time and the proleptic Gregorian calendar: one module for the
// schedule log lines, the FILETIME-style schedule values and the last write
// times of update modules.
//
// ToUtc: local calendar time to seconds since the epoch, as mktime with
// tm_isdst = -1 computes it, without mktime's cost on every call.
//
// glibc's mktime looks at the zone file again on every call (a stat of
// /etc/localtime). Here the zone is set up once per thread and again only
// when the TZ variable changes, and the UTC offset of each local day is kept
// once it is known to hold for that whole day and the days on either side.
// Days next to a daylight-saving change are left to mktime itself, so its
// choice for skipped or repeated local times stays exactly as it was.
#pragma once

#include <cstdint>
#include <ctime>

// The six fields of a 64-bit C time in local time (all 0 when it cannot be
// converted), for the schedule log lines.
struct LocalTimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTimeFields ToLocalTimeFields(std::int64_t t);
// The broken-down local time of t (localtime_r); false when it cannot be converted.
bool ToLocalTm(std::int64_t t, std::tm* out);

namespace local_time {

// The instant of year.month.day hour:minute:00 local time. The fields are as
// mktime takes them (month 1-12; a day past the month's end rolls over into
// the next month). False when mktime cannot represent the time. Times more
// than two days outside earliest..latest go to mktime as they are.
bool ToUtc(int year, int month, int day, int hour, int minute, std::int64_t earliest, std::int64_t latest,
           std::int64_t* out);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar;
// the day may lie past the month's end.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
// The date of a day count from 1970-01-01 (the inverse of DaysFromCivil).
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day);

// Local calendar time, as localtime_r gives it (month 1-12).
struct LocalFields {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// The local time of an instant, as localtime_r computes it; from the UTC
// offset of a day ToUtc has already checked when there is one. False when
// localtime_r fails.
bool ToLocal(std::int64_t t, LocalFields* out);

// While a ZoneScope lives on a thread, conversions on that thread take the
// time zone as it was when the scope began and skip the check of the TZ
// variable (for loops over many times: the modules of one file, the lines
// of one table).
class ZoneScope {
 public:
  ZoneScope();
  ~ZoneScope();
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
};

}  // namespace local_time
