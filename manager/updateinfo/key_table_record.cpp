#include "manager/updateinfo/key_table_record.h"

#include <algorithm>

#include "common/base/registry_keys.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "platform/registry.h"

void RecordKeyTable(const CUpdateInfoKeyTableManager& table) {
  platform::RegDeleteTree(HKEY_CURRENT_USER, kKeyTableKey);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKeyTableKey, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  const DWORD one = 1;
  for (std::size_t a = 0; a < table.GetAppCount(); ++a) {
    const CUpdateInfoKeyTableAppElement& app = table.AppAt(a);
    for (std::size_t k = 0; k < app.GetKeyCount(); ++k) {
      CUpdateInfoKeyTableKeyElement entry;
      if (app.GetKeyAt(k, &entry) != 0 || entry.GetKey().empty()) continue;
      RegSetValueExW(key, entry.GetKey().c_str(), REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
  }
  RegCloseKey(key);
}

bool LoadRecordedKeyTable(std::vector<std::wstring>* keys) {
  if (platform::RegValueNamesOfType(HKEY_CURRENT_USER, kKeyTableKey, REG_DWORD, keys) != ERROR_SUCCESS) return false;
  std::sort(keys->begin(), keys->end());
  return true;
}
