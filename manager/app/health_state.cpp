#include "manager/app/health_state.h"

#include "common/base/registry_keys.h"
#include "common/base/settings.h"
#include "platform/root_trust.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

DWORD MachineDword(const wchar_t* name, DWORD fallback) {
  DWORD value = 0;
  if (ReadRegistryDword(kMonitoringKey, HKEY_LOCAL_MACHINE, &value, name) == ERROR_SUCCESS && value != 0)
    return value;
  return fallback;
}

}  // namespace

CMonitoringSettings CMonitoringSettings::Read() {
  CMonitoringSettings s;
  s.staleWarningDays = MachineDword(L"StaleWarningDays", kDefaultWarningDays);
  s.staleCriticalDays = MachineDword(L"StaleCriticalDays", kDefaultCriticalDays);
  if (s.staleCriticalDays < s.staleWarningDays) s.staleCriticalDays = s.staleWarningDays;
  s.alertTimeoutSeconds = MachineDword(L"AlertTimeoutSeconds", kDefaultAlertTimeoutSeconds);
  // A file replaced and a command run in the name of whoever runs the job:
  // only from a hive that nobody but the administrators' group (as root:
  // root alone) can have written.
  s.metricsFile = platform::ReadAdminMachineString(kMonitoringKey, L"MetricsFile");
  s.alertCommand = platform::ReadAdminMachineString(kMonitoringKey, L"AlertCommand");
  return s;
}

EStaleness StalenessOf(const CRunRecord& lastSuccess, std::int64_t now, const CMonitoringSettings& settings) {
  if (!lastSuccess.present || lastSuccess.time <= 0) return EStaleness::kUnknown;
  const std::int64_t age = now - lastSuccess.time;
  if (age >= static_cast<std::int64_t>(settings.staleCriticalDays) * kSecondsPerDay) return EStaleness::kCritical;
  if (age >= static_cast<std::int64_t>(settings.staleWarningDays) * kSecondsPerDay) return EStaleness::kWarning;
  return EStaleness::kFresh;
}

const char* StalenessName(EStaleness staleness) {
  switch (staleness) {
    case EStaleness::kFresh:
      return "fresh";
    case EStaleness::kWarning:
      return "warning";
    case EStaleness::kCritical:
      return "critical";
    default:
      return "unknown";
  }
}

EStaleness WorseStaleness(EStaleness a, EStaleness b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

EHealthProblem CurrentHealthProblem(const std::vector<std::wstring>& folders, std::int64_t now,
                                    const CMonitoringSettings& settings) {
  const CRunStatusStore store;
  // The tool's own searches are not told of here: a failed background search
  // is tried again on its schedule and shows nothing.
  const CRunRecord run = store.LastDistributeRun();
  const bool failed = run.present && run.result != 0;
  EStaleness stale = StalenessOf(store.LastSearchSuccess(), now, settings);
  for (const std::wstring& folder : folders)
    stale = WorseStaleness(stale, StalenessOf(store.LastDeliverySuccess(folder), now, settings));
  if (failed) return EHealthProblem::kLastRunFailed;
  if (stale == EStaleness::kWarning || stale == EStaleness::kCritical) return EHealthProblem::kStale;
  return EHealthProblem::kNone;
}
