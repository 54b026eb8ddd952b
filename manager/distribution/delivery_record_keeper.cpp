/*
 * Remembers, for one run, what is known of the module folders in each delivery folder, in a state
 * kept under the folder's path. The first question about a folder loads its record from disk, and
 * Unchanged keeps its answers for later. Seen and Forget overturn such an answer. Write then
 * builds a new record out of these answers and puts it in place of the old one, first on disk and
 * then in memory.
 */
#include "manager/distribution/delivery_record_keeper.h"

#include <utility>

#include "common/base/settings.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace {
constexpr wchar_t kRecordsFolderName[] = L"DeliveryRecords";
}

std::wstring DeliveryRecordsFolder() {
  std::wstring cache;
  if (GetLocalCacheDirectory(cache) != 0 || cache.empty()) return {};
  return platform::JoinPath(platform::FolderOf(cache), kRecordsFolderName);
}

CDeliveryRecordKeeper::CDeliveryRecordKeeper(std::wstring recordsFolder, const std::wstring& cacheFolder)
    : m_recordsFolder(std::move(recordsFolder)) {
  m_cache.Open(cacheFolder);
}

CDeliveryRecordKeeper::CFolderState& CDeliveryRecordKeeper::stateOf(const platform::CDeliveryFolder& folder) {
  const auto known = m_folders.find(folder.Path());
  if (known != m_folders.end()) return known->second;
  CFolderState state;
  if (!m_recordsFolder.empty())
    platform::CDeliveryRecord::Load(m_recordsFolder, folder.Path(), platform::StatTrustOf(folder), &state.record);
  return m_folders.emplace(folder.Path(), std::move(state)).first->second;
}

bool CDeliveryRecordKeeper::Unchanged(const platform::CDeliveryFolder& folder, bool ownersMatter,
                                      const std::wstring& id) {
  // This answer is not remembered, so a delivery folder that is created later in the run is asked
  // about properly once it is open.
  if (!folder.IsOpen() || !m_cache.IsOpen()) return false;
  CFolderState& state = stateOf(folder);
  const auto known = state.unchanged.find(id);
  if (known != state.unchanged.end()) return known->second;
  const bool unchanged = state.record.Unchanged(folder, m_cache, id, ownersMatter);
  state.unchanged[id] = unchanged;
  return unchanged;
}

void CDeliveryRecordKeeper::Seen(const platform::CDeliveryFolder& folder, const std::wstring& id,
                                 std::map<std::wstring, platform::CEntryStat> seen) {
  CFolderState& state = stateOf(folder);
  // A module that was read in full must not be copied from the old record, and Write tests this
  // flag before it looks at seen.
  state.unchanged[id] = false;
  state.seen[id] = std::move(seen);
}

void CDeliveryRecordKeeper::Forget(const platform::CDeliveryFolder& folder, const std::wstring& id) {
  CFolderState& state = stateOf(folder);
  state.unchanged[id] = false;
  state.seen.erase(id);
  state.record.Forget(id);
}

bool CDeliveryRecordKeeper::Write(const platform::CDeliveryFolder& folder, const std::vector<std::wstring>& ids) {
  if (!folder.IsOpen() || !m_cache.IsOpen() || m_recordsFolder.empty()) return false;
  CFolderState& state = stateOf(folder);
  platform::CDeliveryRecord next(folder.Path(), platform::StatTrustOf(folder));
  for (const std::wstring& id : ids) {
    const auto known = state.unchanged.find(id);
    const auto seen = state.seen.find(id);
    if (known != state.unchanged.end() && known->second) {
      next.CopyModule(state.record, id);
    } else if (seen != state.seen.end()) {
      next.RecordModule(folder, m_cache, id, &seen->second);
    } else {
      next.RecordModule(folder, m_cache, id);  // a module that cannot be recorded is compared in full next time
    }
  }
  // When the save fails, the old record and the entries in seen stay as they were, so a later
  // Write can use them again.
  if (next.Save(m_recordsFolder) != ERROR_SUCCESS) return false;
  state.record = std::move(next);
  state.seen.clear();
  // The answers now follow the new record: an id it could not take counts as changed.
  for (const std::wstring& id : ids) state.unchanged[id] = state.record.Has(id);
  return true;
}
