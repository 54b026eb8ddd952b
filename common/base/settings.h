// The tool's settings stores: registry key paths, value names and defaults,
// the folder layout below the application-data folders, the registry and
// folder helpers, and the common settings file.
#pragma once

#include <string>
#include <vector>

#include "common/base/registry_keys.h"
#include "platform/registry.h"
#include "platform/win32.h"

// ---------------------------------------------------------------------------
// Registry key paths: common/base/registry_keys.h.
inline constexpr const wchar_t* kInstalledUpdateIdSubKey = L"ID";
inline constexpr const wchar_t* kCaptionNameValue = L"CaptionName";
inline constexpr const wchar_t* kTimeStampValue = L"TimeStamp";

// Value names.
inline constexpr const wchar_t* kUpdateInfoLimitValue = L"UpdateInfoLimit";
inline constexpr const wchar_t* kUpdateCheckElapseValue = L"UpdateCheckElapse";
inline constexpr const wchar_t* kFirstUpdateCheckIntervalValue = L"FirstUpdateCheckInterval";
inline constexpr const wchar_t* kUpdateCheckIntervalValue = L"UpdateCheckInterval";
inline constexpr const wchar_t* kUpdateCheckRetryIntervalValue = L"UpdateCheckRetryInterval";
inline constexpr const wchar_t* kBaloonForUpdateElapseValue = L"BaloonForUpdateElapse";
inline constexpr const wchar_t* kBaloonForUpdateIntervalValue = L"BaloonForUpdateInterval";
inline constexpr const wchar_t* kTimeHighValue = L"TimeH";
inline constexpr const wchar_t* kTimeLowValue = L"TimeL";
inline constexpr const wchar_t* kAppTypeValue = L"AppType";
inline constexpr const wchar_t* kAppNameValue = L"AppName";
inline constexpr const wchar_t* kProxyUserNameValue = L"UserName";
inline constexpr const wchar_t* kProxyPasswordValue = L"Password";
inline constexpr const wchar_t* kProxyUseRegistryValue = L"UseRegistry";

// A DWORD setting with its built-in default; missing, mistyped or 0 gives
// the default.
struct DwordSetting {
  const wchar_t* key;
  const wchar_t* name;
  DWORD defaultValue;
};
inline constexpr DwordSetting kUpdateInfoLimit{kManagerKey, kUpdateInfoLimitValue, 10800};
inline constexpr DwordSetting kUpdateCheckElapse{kUpdateKey, kUpdateCheckElapseValue, 120};
inline constexpr DwordSetting kFirstUpdateCheckInterval{kUpdateKey, kFirstUpdateCheckIntervalValue, 180};
inline constexpr DwordSetting kUpdateCheckInterval{kUpdateKey, kUpdateCheckIntervalValue, 604800};
inline constexpr DwordSetting kUpdateCheckRetryInterval{kUpdateKey, kUpdateCheckRetryIntervalValue, 86400};
inline constexpr DwordSetting kBaloonForUpdateElapse{kBaloonKey, kBaloonForUpdateElapseValue, 120};
inline constexpr DwordSetting kBaloonForUpdateInterval{kBaloonKey, kBaloonForUpdateIntervalValue, 21600};
// AppType: 0 all products, 1 installed products, 2 the product named by AppName.
inline constexpr DwordSetting kAppType{kSourceKey, kAppTypeValue, 0};

// ---------------------------------------------------------------------------
// Folder layout, relative to the per-user (CSIDL_LOCAL_APPDATA) or all-users
// (CSIDL_COMMON_APPDATA) application-data folder.
inline constexpr const wchar_t* kManagerRelativePath = L"Corvane/TavrinOnlineUpdateNR/Manager";
inline constexpr const wchar_t* kLogFolderName = L"Log";
inline constexpr const wchar_t* kDownloadedInfosFolderName = L"Downloaded Infos";
inline constexpr const wchar_t* kDownloadedFilesFolderName = L"Downloaded Files";
inline constexpr const wchar_t* kLocalCacheFolderName = L"LocalCache";
inline constexpr const wchar_t* kUpdatesFolderName = L"Updates";
inline constexpr const wchar_t* kManagerSettingsFileName = L"VESKAManagerSettings.ini";
inline constexpr const wchar_t* kCommonSettingsFileName = L"VESKACommonSettings.ini";
inline constexpr const wchar_t* kDistributionInfoFileName = L"DistributionInfo.tbl";

// Ini names.
inline constexpr const wchar_t* kDeliverySection = L"DELIVERY";
inline constexpr const wchar_t* kCommonSettingsSection = L"CommonSettings";
inline constexpr const wchar_t* kDistributionMethodKey = L"DistributionMethod";

// ---------------------------------------------------------------------------
// Registry helpers; Windows error codes, 0 on success.

// Null key or value: 87. A value of another type than REG_DWORD: 13.
LONG ReadRegistryDword(const wchar_t* key, HKEY root, DWORD* value, const wchar_t* valueName);
// Creates the key below HKEY_CURRENT_USER. Null key: 87.
LONG WriteRegistryDword(const wchar_t* key, DWORD value, const wchar_t* valueName);
// Appends the names of the key's sub-keys. Null key: 87.
LONG EnumRegistrySubKeys(HKEY root, const wchar_t* key, std::vector<std::wstring>* names);
// Deletes the key with all its sub-keys; a missing key is success.
LONG DeleteRegistryKeyTree(HKEY root, const wchar_t* key);
// A REG_SZ or REG_EXPAND_SZ value (unexpanded) up to its first zero
// character; empty when missing or of another type.
std::wstring ReadRegistryText(HKEY root, const wchar_t* key, const wchar_t* valueName);
// AppName of 1.0\Source (REG_SZ or REG_EXPAND_SZ, unexpanded).
LONG ReadAppName(HKEY root, std::wstring* name);
LONG WriteAppName(const std::wstring& name);

// A DWORD below HKEY_CURRENT_USER; missing, of another type or 0 gives the default.
DWORD ReadDwordSetting(const wchar_t* key, const wchar_t* valueName, DWORD defaultValue);
inline DWORD ReadDwordSetting(const DwordSetting& s) { return ReadDwordSetting(s.key, s.name, s.defaultValue); }

// ---------------------------------------------------------------------------
// Folder helpers.

// Creates every missing folder of an absolute or relative path. The first
// component must already exist (for "/a/b/c", the folder "/a"); otherwise
// nothing is created. 1 when the whole path exists afterwards, else 0.
BOOL CreateDirectories(const wchar_t* path);
inline BOOL CreateDirectories(const std::wstring& path) { return CreateDirectories(path.c_str()); }

// The text after the last '/' of an address (the whole text without one).
std::wstring GetLastAddressSegment(const std::wstring& address);

// Per-user <Manager>/LocalCache: 0, or 18 when the special folder is missing
// (out unchanged). Not created.
int GetLocalCacheDirectory(std::wstring& out);
// <LocalCache>/DistributionInfo.tbl; the code of GetLocalCacheDirectory.
int GetDistributionInfoFilePath(std::wstring& out);

// _wtol: leading blanks, optional sign, decimal digits; no digits give 0.
LONG WToL(const wchar_t* text);

// ---------------------------------------------------------------------------
// VESKACommonSettings.ini (all-users), copied to the delivery folders.
class CCommonSettingsManager {
 public:
  virtual ~CCommonSettingsManager();
  // DistributionMethod: 0 from the delivery folders, 1 from the internet;
  // "0" when missing.
  virtual int GetDistributionMethod();
  // TRUE when written.
  virtual BOOL SetDistributionMethod(int method);
  // Empty when the all-users folder is unavailable.
  virtual void GetSettingsFilePath(std::wstring& out);
};
