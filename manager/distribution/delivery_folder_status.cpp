#include "manager/distribution/delivery_folder_status.h"

#include <map>
#include <string_view>
#include <utility>

#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "manager/distribution/delivery_record_keeper.h"
#include "platform/delivery_folder.h"
#include "platform/delivery_record.h"

namespace {

// Every regular file below the module folder name of folder by its path
// relative to it, with its size; links are not followed (the copy leaves
// them out). False when name is not a folder itself.
bool FileSizesBelow(const platform::CDeliveryFolder& folder, const std::wstring& name,
                    std::map<std::wstring, std::uint64_t>* out) {
  std::map<std::wstring, platform::CEntryStat> files;
  if (!folder.FilesBelow(name, &files)) return false;
  for (const auto& [path, stat] : files) (*out)[path] = stat.size;
  return true;
}

}  // namespace

CDeliveryFolderStatus::CDeliveryFolderStatus(std::wstring cacheFolder) : m_cacheFolder(std::move(cacheFolder)) {
  m_cacheTableRead = ReadTable(m_cacheFolder, &m_cacheTable);
}

bool CDeliveryFolderStatus::ReadTable(const std::wstring& folder, std::string* out) {
  if (!out || folder.empty()) return false;
  out->clear();
  platform::CDeliveryFolder opened;
  return opened.Open(folder) == ERROR_SUCCESS && ReadTable(opened, out);
}

bool CDeliveryFolderStatus::ReadTable(const platform::CDeliveryFolder& folder, std::string* out) {
  return out && folder.ReadFile(kDistributionInfoFileName, kMaxDistributionTableBytes, out) == platform::EFolderRead::kRead;
}

bool CDeliveryFolderStatus::ModuleMatches(const platform::CDeliveryFolder& folder,
                                          const platform::CDeliveryFolder& cache, std::uint64_t id) const {
  const std::wstring idText = FormatIdLower(id);
  std::map<std::wstring, std::uint64_t> delivered, cached;
  return FileSizesBelow(folder, idText, &delivered) && FileSizesBelow(cache, idText, &cached) && delivered == cached;
}

CDeliveryFolderState CDeliveryFolderStatus::Inspect(const std::wstring& folder) const {
  CDeliveryFolderState state;
  platform::CDeliveryFolder opened, cache;
  // Opened for reading: it can be listed.
  state.reachable = !folder.empty() && opened.Open(folder) == ERROR_SUCCESS;
  if (!state.reachable) return state;
  const platform::CEntryStat table = opened.Stat(kDistributionInfoFileName);
  state.tablePresent = table.kind != platform::CEntryStat::kMissing && table.kind != platform::CEntryStat::kFolder;
  state.tableReads = ReadTable(opened, &state.table) &&
                     distribution_info::ReadModuleIds(std::string_view(state.table), &state.modules);
  if (!state.tableReads) state.modules.clear();
  cache.Open(m_cacheFolder);
  for (std::uint64_t id : state.modules) {
    if (!ModuleMatches(opened, cache, id)) state.mismatched.push_back(id);
  }
  state.matchesCache = state.tableReads && m_cacheTableRead && state.table == m_cacheTable && state.mismatched.empty();
  return state;
}

bool CDeliveryFolderStatus::Holds(const std::wstring& folder, const std::string& table) const {
  platform::CDeliveryFolder opened, cache;
  std::string held;
  if (opened.Open(folder) != ERROR_SUCCESS || !ReadTable(opened, &held) || held != table) return false;
  std::vector<std::uint64_t> ids;
  if (!distribution_info::ReadModuleIds(std::string_view(held), &ids)) return false;
  cache.Open(m_cacheFolder);
  // A module folder the last run recorded must also still be as recorded
  // (a file rewritten since, even with its old size, is seen by its time).
  platform::CDeliveryRecord record;
  platform::CDeliveryRecord::Load(DeliveryRecordsFolder(), opened.Path(), platform::StatTrustOf(opened), &record);
  for (std::uint64_t id : ids) {
    if (!ModuleMatches(opened, cache, id)) return false;
    const std::wstring idText = FormatIdLower(id);
    if (record.Has(idText) && !record.Unchanged(opened, cache, idText, /*ownersMatter=*/false)) return false;
  }
  return true;
}
