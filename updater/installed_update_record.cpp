/*
 * Stores an update's caption and installation time as two string values under one machine registry
 * key. WriteInstalledUpdateRecord builds the key path once and passes it to SetStringValue twice.
 * Each call opens and closes the key for itself, so one value can be written while the other
 * fails.
 */
#include "updater/installed_update_record.h"

#include <ctime>

#include "common/base/kova_app.h"
#include "common/base/registry_keys.h"
#include "platform/local_time.h"
#include "platform/registry.h"
#include "platform/strformat.h"

std::wstring InstalledUpdateRecordKey(const std::wstring& key, const std::wstring& idText) {
  return platform::Format(L"%s\\%s\\%s\\%s", kInstalledUpdateInfoKey, key, L"ID", idText);
}

std::wstring FormatInstallTime(std::int64_t time) {
  std::tm tm{};
  if (!ToLocalTm(time, &tm)) return {};
  // tm_year counts from 1900 and tm_mon from 0, so the values 125 and 2 print as "2025.03".
  return platform::Format(L"%04d.%02d.%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min);
}

namespace {

void SetStringValue(const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ | KEY_WRITE, &key);
  // Opens the key or creates it. The result of either registry call ends up in error, so a key
  // that cannot be opened and a value that cannot be set share the one warning below.
  if (error == ERROR_SUCCESS) {
    const std::vector<BYTE> data = platform::RegStringData(value);
    error = RegSetValueExW(key, name, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
  }
  // As root a machine hive that others could have written is left alone
  // (platform/root_trust.h): the record is then missing, never laundered.
  if (error != ERROR_SUCCESS)
    LogWarn(L"[RecordInstalledUpdate]The record value %s is not written. err is %d", name, static_cast<int>(error));
}

}  // namespace

int WriteInstalledUpdateRecord(const CSelfUpdateInfo& info, std::int64_t time) {
  std::wstring key, idText, caption;
  info.GetKey(key);
  info.GetIdText(idText);
  info.GetCaption(caption);
  const std::wstring keyPath = InstalledUpdateRecordKey(key, idText);
  SetStringValue(keyPath, L"CaptionName", caption);
  SetStringValue(keyPath, L"TimeStamp", FormatInstallTime(time));
  return 0;
}
