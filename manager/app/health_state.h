// Whether the unattended supply is healthy, from the run status store and
// the monitoring settings of the machine (HKEY_LOCAL_MACHINE, kMonitoringKey):
//   StaleWarningDays   REG_DWORD  3   a search or a folder's distribution
//   StaleCriticalDays  REG_DWORD  7   that last succeeded this long ago
//   MetricsFile        REG_SZ         where the runs leave their metrics
//   AlertCommand       REG_SZ         what "veskactl alert" runs
//   AlertTimeoutSeconds REG_DWORD 60  how long it may run
// Read by veskactl status, its metrics and alerts, and the resident tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/app/run_status_store.h"
#include "platform/win32.h"

struct CMonitoringSettings {
  static constexpr DWORD kDefaultWarningDays = 3;
  static constexpr DWORD kDefaultCriticalDays = 7;
  static constexpr DWORD kDefaultAlertTimeoutSeconds = 60;
  DWORD staleWarningDays = kDefaultWarningDays;
  DWORD staleCriticalDays = kDefaultCriticalDays;  // never below the warning
  DWORD alertTimeoutSeconds = kDefaultAlertTimeoutSeconds;
  std::wstring metricsFile;   // empty: none
  std::wstring alertCommand;  // empty: none (only from a hive only administrators write)

  // Missing, mistyped or 0 numbers give the defaults.
  static CMonitoringSettings Read();
};

// How old the last success is against the settings; unknown when none is recorded.
enum class EStaleness { kUnknown = -1, kFresh = 0, kWarning = 1, kCritical = 2 };

EStaleness StalenessOf(const CRunRecord& lastSuccess, std::int64_t now, const CMonitoringSettings& settings);
// "unknown", "fresh", "warning", "critical".
const char* StalenessName(EStaleness staleness);
// The worse of two; unknown counts as fresh against a known one.
EStaleness WorseStaleness(EStaleness a, EStaleness b);

// What the resident tool tells: the first of these that holds.
enum class EHealthProblem {
  kNone = 0,
  kLastRunFailed = 1,  // the last unattended distribution run failed
  kStale = 2,          // the last success of the search or of a folder is past the warning
};

EHealthProblem CurrentHealthProblem(const std::vector<std::wstring>& folders, std::int64_t now,
                                    const CMonitoringSettings& settings);
