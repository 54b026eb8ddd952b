/*
 * Compares the module folders present in a delivery folder with the ids its table names, and
 * removes single leftovers on request. FindStale needs a readable table before it lists anything.
 * Remove checks only the form of the name and does not read the table again, so it must be given
 * names from a FindStale result that still holds.
 */
#include "manager/distribution/module_folder_pruner.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/base/result_codes.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/delivery_folder.h"

bool CModuleFolderPruner::IsModuleFolderName(const std::wstring& name) {
  return name.size() == 16 &&
         std::all_of(name.begin(), name.end(), [](wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); });
}

bool CModuleFolderPruner::FindStale(const std::wstring& folder, std::vector<std::wstring>* names) const {
  if (!names) return false;
  names->clear();
  platform::CDeliveryFolder opened;
  if (opened.Open(folder) != ERROR_SUCCESS) return false;
  std::string table;
  std::vector<std::uint64_t> ids;
  if (!CDeliveryFolderStatus::ReadTable(opened, &table) || !distribution_info::ReadModuleIds(std::string_view(table), &ids))
    return false;
  std::set<std::wstring> named;
  // Entries are compared as text, so the ids must take the same lower-case form that
  // IsModuleFolderName accepts.
  for (std::uint64_t id : ids) named.insert(FormatIdLower(id));
  for (const std::wstring& name : opened.List()) {
    if (!IsModuleFolderName(name) || named.count(name)) continue;
    if (opened.Stat(name).kind == platform::CEntryStat::kFolder) names->push_back(name);
  }
  std::sort(names->begin(), names->end());
  return true;
}

int CModuleFolderPruner::Remove(const std::wstring& folder, const std::wstring& name) const {
  if (folder.empty() || !IsModuleFolderName(name)) return kResultMissingArgument;
  platform::CDeliveryFolder opened;
  if (opened.Open(folder) != ERROR_SUCCESS) return kResultFailed;
  const LONG rc = opened.RemoveFolder(name);
  if (rc == ERROR_SUCCESS) return kResultSuccess;
  // A folder that is already gone is a plain failure; the copy-failed code is kept for the other
  // removal errors.
  return rc == ERROR_FILE_NOT_FOUND ? kResultFailed : kResultCopyFailed;
}
