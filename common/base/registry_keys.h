// The registry keys of the tool: every key path below
// "SOFTWARE\Corvane\TavrinOnlineUpdateNR\Manager" is spelled here and only here.
// HKEY_CURRENT_USER unless noted.
#pragma once

#define VESKA_MANAGER_KEY L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager"
inline constexpr const wchar_t* kManagerKey = VESKA_MANAGER_KEY;
inline constexpr const wchar_t* kUpdateKey = VESKA_MANAGER_KEY L"\\1.0\\Update";
inline constexpr const wchar_t* kBaloonKey = VESKA_MANAGER_KEY L"\\1.0\\Baloon";
inline constexpr const wchar_t* kSourceKey = VESKA_MANAGER_KEY L"\\1.0\\Source";
inline constexpr const wchar_t* kTargetKey = VESKA_MANAGER_KEY L"\\1.0\\Target";
inline constexpr const wchar_t* kDeliveryKey = VESKA_MANAGER_KEY L"\\1.0\\Delivery";
// The self-update that the updater refused last (common/self_update_refusal.h).
inline constexpr const wchar_t* kRefusedSelfUpdateKey = VESKA_MANAGER_KEY L"\\1.0\\RefusedSelfUpdate";
// What unattended runs leave for "veskactl status": the last search
// (LastSearch) and, below DeliveryResults, the last distribution into each
// delivery folder (value name: the folder's path).
inline constexpr const wchar_t* kStatusKey = VESKA_MANAGER_KEY L"\\1.0\\Status";
inline constexpr const wchar_t* kDeliveryResultsKey = VESKA_MANAGER_KEY L"\\1.0\\Status\\DeliveryResults";
// The last successful distribution into each delivery folder.
inline constexpr const wchar_t* kDeliverySuccessesKey = VESKA_MANAGER_KEY L"\\1.0\\Status\\DeliverySuccesses";
// HKEY_LOCAL_MACHINE: monitoring (StaleWarningDays, StaleCriticalDays,
// MetricsFile, AlertCommand, AlertTimeoutSeconds).
inline constexpr const wchar_t* kMonitoringKey = VESKA_MANAGER_KEY L"\\Monitoring";
// The keys of the last key table a search downloaded (REG_DWORD 1 each).
inline constexpr const wchar_t* kKeyTableKey = VESKA_MANAGER_KEY L"\\1.0\\KeyTable";
inline constexpr const wchar_t* kProxyKeyName = L"Proxy";
inline constexpr const wchar_t* kProxyKey = VESKA_MANAGER_KEY L"\\Proxy";
// The vendor host names (REG_SZ values).
inline constexpr const wchar_t* kHostsKey = VESKA_MANAGER_KEY L"\\Hosts";
// HKEY_LOCAL_MACHINE: code-signing trust (ExpectedPublisher, VendorRoots).
inline constexpr const wchar_t* kTrustKey = VESKA_MANAGER_KEY L"\\Trust";
// HKEY_LOCAL_MACHINE: downloads (ExtraCAFile, time-outs, size limits).
inline constexpr const wchar_t* kNetworkKey = VESKA_MANAGER_KEY L"\\Network";
// HKEY_LOCAL_MACHINE: cabinet expansion limits.
inline constexpr const wchar_t* kExtractionKey = VESKA_MANAGER_KEY L"\\Extraction";
// HKEY_LOCAL_MACHINE: records of installed self-updates, below
// <this key>\<update-information key>\ID\<module id, 16 lower-case hex digits>.
inline constexpr const wchar_t* kInstalledUpdateInfoKey = VESKA_MANAGER_KEY L"\\UpdateInfoKey";
// HKEY_LOCAL_MACHINE: the records of the tool's own self-updates.
inline constexpr const wchar_t* kInstalledSelfUpdateRecordsKey = VESKA_MANAGER_KEY L"\\UpdateInfoKey\\veskamanager\\ID";
#undef VESKA_MANAGER_KEY

// HKEY_LOCAL_MACHINE: the update-information keys of installed products.
inline constexpr const wchar_t* kProductUpdateInfoKeys = L"SOFTWARE\\Corvane\\TavrinOnlineUpdate\\UpdateInfoKey";
