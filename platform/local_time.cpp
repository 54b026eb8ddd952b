#include "platform/local_time.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace local_time {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int32_t kAskMktime = INT32_MIN;  // the day lies next to a change of offset
constexpr std::int32_t kNoDay = INT32_MIN;
constexpr std::size_t kSlots = 8192;  // direct-mapped by day: any 22 years without collisions

struct Slot {
  std::int32_t day = kNoDay;
  std::int32_t offset = kAskMktime;  // seconds east of UTC
};

bool Mktime(int year, int month, int day, int hour, int minute, std::int64_t* out) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;  // the zone rules decide
  tm.tm_wday = -1;
  const std::time_t t = std::mktime(&tm);
  if (tm.tm_wday == -1) return false;  // not representable
  *out = static_cast<std::int64_t>(t);
  return true;
}

// The UTC offset that holds throughout the local day (midnight as if UTC at
// base) and the day before and after it, or kAskMktime.
std::int32_t DayOffset(std::int64_t base) {
  std::tm r{};
  std::time_t probe = static_cast<std::time_t>(base + kDay / 2);
  if (!localtime_r(&probe, &r)) return kAskMktime;
  const long offset = r.tm_gmtoff;
  if (offset <= -kDay || offset >= kDay) return kAskMktime;
  const std::int64_t first = base - offset;
  for (const std::int64_t at : {first - kDay, first, first + kDay - 1, first + 2 * kDay - 1}) {
    std::time_t t = static_cast<std::time_t>(at);
    if (!localtime_r(&t, &r) || r.tm_gmtoff != offset) return kAskMktime;
  }
  // The day's noon by the offset must read as that noon (a zone that counts
  // leap seconds does not map local time to the instant by its offset alone).
  std::time_t noon = static_cast<std::time_t>(first + kDay / 2);
  if (!localtime_r(&noon, &r) || r.tm_hour != 12 || r.tm_min != 0 || r.tm_sec != 0) return kAskMktime;
  if (DaysFromCivil(r.tm_year + 1900, r.tm_mon + 1, r.tm_mday) != base / kDay) return kAskMktime;
  return static_cast<std::int32_t>(offset);
}

struct Fields {
  int year, month, day, hour, minute;
};

// Per thread: the zone's days, and the last conversion answered from them.
//
// glibc's mktime starts from the offset of its previous result, so a local
// time that a change of offset makes ambiguous depends on the call before.
// The last time answered without mktime is therefore handed to mktime first
// whenever mktime has to answer, leaving mktime in the state it had when
// every time went through it.
class Cache {
 public:
  Slot& At(std::int64_t day) {
    Sync();
    return m_slots[static_cast<std::size_t>(day) & (kSlots - 1)];
  }

  void Answered(const Fields& f) {
    m_answered = f;
    m_hasAnswered = true;
  }

  bool AskMktime(const Fields& f, std::int64_t* out) {
    Sync();
    if (m_hasAnswered) {
      m_hasAnswered = false;
      std::int64_t ignored = 0;
      Mktime(m_answered.year, m_answered.month, m_answered.day, m_answered.hour, m_answered.minute, &ignored);
    }
    return Mktime(f.year, f.month, f.day, f.hour, f.minute, out);
  }

  void EnterScope() {
    Sync(true);
    ++m_scopes;
  }
  void LeaveScope() { --m_scopes; }

  // The day's slot when its offset is known, else null.
  const Slot* Known(std::int64_t day) {
    const Slot& slot = At(day);
    return slot.day == static_cast<std::int32_t>(day) && slot.offset != kAskMktime ? &slot : nullptr;
  }

 private:
  // The zone is set up again (and the days forgotten) when TZ changes.
  // Inside a ZoneScope the check was made when the scope began.
  void Sync(bool force = false) {
    if (m_scopes > 0 && !force && m_slots) return;
    const char* tz = std::getenv("TZ");
    if (m_slots && (tz != nullptr) == m_hasTz && (!tz || m_tz == tz)) return;
    ::tzset();
    m_hasTz = tz != nullptr;
    m_tz = tz ? tz : "";
    if (!m_slots) m_slots = std::make_unique<Slot[]>(kSlots);
    for (std::size_t i = 0; i < kSlots; ++i) m_slots[i] = Slot();
    m_hasAnswered = false;
  }

  std::unique_ptr<Slot[]> m_slots;
  int m_scopes = 0;
  bool m_hasTz = false;
  std::string m_tz;
  Fields m_answered{};
  bool m_hasAnswered = false;
};

Cache& ThreadCache() {
  thread_local Cache cache;
  return cache;
}

// The date of a day counted from 1970-01-01 (the inverse of DaysFromCivil).
void CivilFromDays(std::int64_t days, std::int64_t* year, int* month, int* day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}


ZoneScope::ZoneScope() { ThreadCache().EnterScope(); }
ZoneScope::~ZoneScope() { ThreadCache().LeaveScope(); }

bool ToLocal(std::int64_t t, LocalFields* out) {
  // Days of a known offset: that offset holds from the day before to the day
  // after, and so for every instant of the UTC day with the same number.
  const std::int64_t utcDay = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
  if (utcDay > INT32_MIN && utcDay <= INT32_MAX) {
    if (const Slot* slot = ThreadCache().Known(utcDay)) {
      const std::int64_t local = t + slot->offset;
      const std::int64_t days = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
      const std::int64_t secs = local - days * kDay;
      CivilFromDays(days, &out->year, &out->month, &out->day);
      out->hour = static_cast<int>(secs / 3600);
      out->minute = static_cast<int>(secs / 60 % 60);
      out->second = static_cast<int>(secs % 60);
      return true;
    }
  }
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  out->year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  out->month = tm.tm_mon + 1;
  out->day = tm.tm_mday;
  out->hour = tm.tm_hour;
  out->minute = tm.tm_min;
  out->second = tm.tm_sec;
  return true;
}

bool ToUtc(int year, int month, int day, int hour, int minute, std::int64_t earliest, std::int64_t latest,
           std::int64_t* out) {
  Cache& cache = ThreadCache();
  const Fields fields{year, month, day, hour, minute};
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
    return cache.AskMktime(fields, out);
  }
  const std::int64_t days = DaysFromCivil(year, month, 1) + (day - 1);
  const std::int64_t asIfUtc = days * kDay + hour * 3600 + minute * 60;
  // Times far outside the range callers accept are left to mktime.
  if (asIfUtc < earliest - 2 * kDay || asIfUtc > latest + 2 * kDay || days <= INT32_MIN || days > INT32_MAX) {
    return cache.AskMktime(fields, out);
  }
  Slot& slot = cache.At(days);
  if (slot.day != static_cast<std::int32_t>(days)) {
    slot.day = static_cast<std::int32_t>(days);
    slot.offset = DayOffset(days * kDay);
  }
  if (slot.offset == kAskMktime) return cache.AskMktime(fields, out);
  *out = asIfUtc - slot.offset;
  cache.Answered(fields);
  return true;
}

}  // namespace local_time

void local_time::CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool ToLocalTm(std::int64_t t, std::tm* out) {
  const std::time_t tt = static_cast<std::time_t>(t);
  return out && localtime_r(&tt, out) != nullptr;
}

LocalTimeFields ToLocalTimeFields(std::int64_t t) {
  LocalTimeFields out;
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm)) out = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  return out;
}
