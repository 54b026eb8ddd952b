/*
 * Flattens the keys of all applications into values of one per-user registry key, and reads them
 * back. The value's name carries the update-information key; its data is just a marker.
 */
#include "manager/updateinfo/key_table_record.h"

#include <algorithm>

#include "common/base/registry_keys.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "platform/registry.h"

void RecordKeyTable(const CUpdateInfoKeyTableManager& table) {
  // Every search records the table again: one write of the user's hive,
  // not one (with its syncs) per key.
  platform::RegValue one;
  one.type = REG_DWORD;
  // The DWORD 1 as little-endian bytes.
  one.data = {1, 0, 0, 0};
  std::vector<std::pair<std::wstring, platform::RegValue>> values;
  for (std::size_t a = 0; a < table.GetAppCount(); ++a) {
    const CUpdateInfoKeyTableAppElement& app = table.AppAt(a);
    for (std::size_t k = 0; k < app.GetKeyCount(); ++k) {
      CUpdateInfoKeyTableKeyElement entry;
      // Entries without a key are skipped, as they have no value name to give.
      if (app.GetKeyAt(k, &entry) != 0 || entry.GetKey().empty()) continue;
      values.emplace_back(entry.GetKey(), one);
    }
  }
  platform::RegReplaceKey(HKEY_CURRENT_USER, kKeyTableKey, values);
}

bool LoadRecordedKeyTable(std::vector<std::wstring>* keys) {
  // Filters on the type that RecordKeyTable writes, so values of other types are not taken for
  // keys.
  if (platform::RegValueNamesOfType(HKEY_CURRENT_USER, kKeyTableKey, REG_DWORD, keys) != ERROR_SUCCESS) return false;
  std::sort(keys->begin(), keys->end());
  return true;
}
