// The six fields of a 64-bit C time in local time, for the schedule log lines.
#pragma once

#include <cstdint>
#include <ctime>

struct LocalTimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

inline LocalTimeFields ToLocalTimeFields(std::int64_t t) {
  LocalTimeFields out;
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm)) out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return out;
}
