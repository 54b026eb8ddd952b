// Persisted schedules: the next update check and the next update balloon.
// The registry is the only store; create an object on the stack for each use.
//
// Stored form: TimeH/TimeL, the two halves of a count of 100-ns units since
// 1601-01-01 of the LOCAL wall-clock time (the local date and time taken as
// if they were universal time). In memory: seconds since 1970 (UTC), 0 = none.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

class CScheduleManager {
 public:
  virtual ~CScheduleManager();

  // The current time against the stored one: -1 earlier (or no schedule),
  // 0 the same second, 1 later.
  virtual int Compare();
  // Stores a time; the result of the second write.
  virtual LONG SetTimeValue(std::int64_t time);
  virtual LONG SetTime(const std::int64_t* time);  // null: 87
  virtual LONG SetTimeAfter(std::int64_t seconds);
  virtual LONG Clear();
  virtual DWORD ReadTimeHigh() = 0;
  virtual DWORD ReadTimeLow() = 0;
  virtual LONG WriteTimeHigh(DWORD value) = 0;
  virtual LONG WriteTimeLow(DWORD value) = 0;
  virtual LONG DeleteTimeHigh() = 0;
  virtual LONG DeleteTimeLow() = 0;
  // The stored time, or 0 when none (or when it does not convert into a date).
  virtual std::int64_t GetTime();

  // The conversions, for tests and diagnostics.
  static std::uint64_t LocalFileTimeFromTime(std::int64_t time);
  static std::int64_t TimeFromLocalFileTime(std::uint64_t fileTime);
};

// TimeH/TimeL below one registry key of HKEY_CURRENT_USER.
class CRegistryScheduleManager : public CScheduleManager {
 public:
  explicit CRegistryScheduleManager(const wchar_t* key) : m_key(key) {}
  DWORD ReadTimeHigh() override;
  DWORD ReadTimeLow() override;
  LONG WriteTimeHigh(DWORD value) override;
  LONG WriteTimeLow(DWORD value) override;
  LONG DeleteTimeHigh() override;
  LONG DeleteTimeLow() override;

 private:
  DWORD ReadValue(const wchar_t* name);
  LONG DeleteValue(const wchar_t* name);
  const wchar_t* m_key;
};

// SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\1.0\Update
class CCheckUpdateScheduleManager : public CRegistryScheduleManager {
 public:
  CCheckUpdateScheduleManager();
};

// SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager\1.0\Baloon
class CDisplayBaloonScheduleManager : public CRegistryScheduleManager {
 public:
  CDisplayBaloonScheduleManager();
};
