/*
 * Compares a delivery folder with the local cache and copies again what differs. The comparison
 * comes first and only gathers findings: the report lines, the differing module ids and whether
 * the table or the settings differ. When module folders differ, the delivered table is removed
 * before the first one is replaced and written after the last, so an interrupted repair leaves no
 * table that names half-changed modules. The delivery record comes at the end, from the stats
 * gathered while comparing and from the folders just copied.
 */
#include "manager/distribution/delivery_folder_scrub.h"

#include <future>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/distribution/delivery_folder_verifier.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/distribution/delivery_record_keeper.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/folder_compare.h"
#include "platform/folder_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

CDeliveryFolderScrub::CDeliveryFolderScrub(std::wstring cacheFolder, std::wstring recordsFolder)
    : m_cacheFolder(std::move(cacheFolder)), m_recordsFolder(std::move(recordsFolder)) {}

namespace {

// The common settings file is a few lines; anything larger is not ours.
constexpr std::uint64_t kMaxCommonSettingsBytes = 1 << 20;

// The administrator's common settings file, when there is one.
bool ReadLocalSettings(std::string* out) {
  const std::wstring file = CommonSettingsFile();
  std::vector<std::uint8_t> bytes;
  if (file.empty() || !platform::ReadWholeFile(file, &bytes, kMaxCommonSettingsBytes)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool ReadCacheTable(const std::wstring& cacheFolder, std::string* out) {
  platform::CDeliveryFolder cache;
  return cache.Open(cacheFolder) == ERROR_SUCCESS &&
         cache.ReadFile(kDistributionInfoFileName, kMaxDistributionTableBytes, out) == platform::EFolderRead::kRead;
}

}  // namespace

// Takes the ids from the cache's table, in table order, and passes them on as folder names. A
// table that cannot be read and one that does not parse give the same code.
int CDeliveryFolderScrub::Scrub(const std::wstring& folder, std::vector<std::wstring>* repaired) const {
  std::string cacheTable;
  std::vector<std::uint64_t> ids;
  if (!ReadCacheTable(m_cacheFolder, &cacheTable) ||
      !distribution_info::ReadModuleIds(std::string_view(cacheTable), &ids))
    return kResultCacheFileFailed;
  std::vector<std::wstring> moduleIds;
  for (std::uint64_t id : ids) moduleIds.push_back(FormatIdLower(id));
  return Scrub(folder, moduleIds, repaired);
}

// The lines in repaired are collected before the repair starts, so after a failing code they name
// what was found, not what was put right.
int CDeliveryFolderScrub::Scrub(const std::wstring& folder, const std::vector<std::wstring>& moduleIds,
                                std::vector<std::wstring>* repaired) const {
  if (!repaired) return kResultMissingArgument;
  repaired->clear();
  std::string cacheTable;
  if (!ReadCacheTable(m_cacheFolder, &cacheTable)) return kResultCacheFileFailed;

  platform::CDeliveryFolder target;
  if (target.Create(folder) != ERROR_SUCCESS) return kResultDeliveryFolderCreateFailed;
  platform::RemoveLeftoverTempEntries(target);

  // Everything is read and compared first, the module folders on two
  // threads (the reading of one waits for the share while the other hashes).
  std::vector<std::vector<std::wstring>> found(moduleIds.size());
  std::vector<platform::CSeenEntries> seen(moduleIds.size());
  // Handles every second module from first on: with five ids, compare(0) takes 0, 2 and 4 and
  // compare(1) takes 1 and 3. Each call writes only to found[i] and seen[i] of its own indexes,
  // and both vectors already have their full size, so the two threads need no lock.
  const auto compare = [&](std::size_t first) {
    for (std::size_t i = first; i < moduleIds.size(); i += 2) {
      const std::wstring& idText = moduleIds[i];
      switch (target.Stat(idText).kind) {
        case platform::CEntryStat::kMissing:
          found[i].push_back(platform::Format(L"%s: the module folder is missing", idText));
          break;
        case platform::CEntryStat::kFile:
        case platform::CEntryStat::kOther:
          found[i].push_back(platform::Format(L"%s: the module folder is a link or a file, not a folder", idText));
          break;
        case platform::CEntryStat::kFolder: {
          std::vector<platform::CFileDifference> differences;
          // A failed comparison adds a line of its own, so the folder counts as differing even
          // when no single file is listed.
          if (!platform::CompareFolderFiles(platform::JoinPath(m_cacheFolder, idText), target, idText, &differences,
                                            /*firstOnly=*/false, &seen[i]))
            found[i].push_back(platform::Format(L"%s: the module folder cannot be read", idText));
          for (const platform::CFileDifference& d : differences) found[i].push_back(ModuleDifferenceText(idText, d));
          break;
        }
      }
    }
  };
  // Declared after the vectors and the lambda it works on: should compare(0) throw, the destructor
  // of a future from std::async waits for the thread before those are destroyed.
  std::future<void> second;
  try {
    second = std::async(std::launch::async, compare, std::size_t{1});
  } catch (const std::system_error&) {
    compare(1);  // no thread: one after the other
  }
  compare(0);
  // Has to come before found is read below: it waits for the other half and passes on an exception
  // thrown there. After the fallback above the future is not valid and there is nothing to wait
  // for.
  if (second.valid()) second.get();
  std::vector<std::wstring> differing;
  // Merged by index, so the report follows the order of moduleIds whichever thread finished first.
  // An empty list is the sign of an equal folder, here and when the record is made.
  for (std::size_t i = 0; i < moduleIds.size(); ++i) {
    if (found[i].empty()) continue;
    differing.push_back(moduleIds[i]);
    repaired->insert(repaired->end(), found[i].begin(), found[i].end());
  }
  std::string table;
  const platform::EFolderRead tableRead =
      target.ReadFile(kDistributionInfoFileName, kMaxDistributionTableBytes, &table);
  // A table that cannot be read, for whatever reason, counts as differing and is written again.
  const bool tableDiffers = tableRead != platform::EFolderRead::kRead || table != cacheTable;
  if (tableDiffers)
    repaired->push_back(platform::Format(tableRead == platform::EFolderRead::kMissing
                                             ? L"%s is missing"
                                             : L"%s differs from the local cache's",
                                         kDistributionInfoFileName));

  // The common settings file the clients read, where the administrator has
  // one: as the administrator's.
  std::string localSettings, deliveredSettings;
  // Stays false when no local settings could be read; the delivered file is then neither compared
  // nor replaced.
  bool settingsDiffer = false;
  if (ReadLocalSettings(&localSettings)) {
    const platform::EFolderRead settingsRead =
        target.ReadFile(kCommonSettingsFileName, kMaxCommonSettingsBytes, &deliveredSettings);
    settingsDiffer = settingsRead != platform::EFolderRead::kRead || deliveredSettings != localSettings;
    if (settingsDiffer)
      repaired->push_back(platform::Format(settingsRead == platform::EFolderRead::kMissing
                                               ? L"%s is missing"
                                               : L"%s differs from the administrator's settings",
                                           kCommonSettingsFileName));
  }

  // Then repaired as a run delivers: no table while module folders change,
  // the module folders on disk before the table that names them.
  if (!repaired->empty()) {
    const platform::CFolderAbilities abilities = platform::ProbeFolder(target);
    if (!differing.empty()) {
      // A failed removal ends the scrub while the module folders are still untouched. If only the
      // table or the settings differ, this step is skipped and the old table stays until it is
      // replaced.
      if (const platform::CEntryStat old = target.Stat(kDistributionInfoFileName);
          old.kind != platform::CEntryStat::kMissing && old.kind != platform::CEntryStat::kFolder &&
          target.RemoveFile(kDistributionInfoFileName) != ERROR_SUCCESS)
        return kResultOldTableDeleteFailed;
      target.FlushEntries();
    }
    for (const std::wstring& id : differing) {
      platform::CStagedFolderCopy copy;
      // Copies are not flushed one by one; the single FlushFileSystem before the table is written
      // covers them all.
      const LONG code = copy.Stage(platform::JoinPath(m_cacheFolder, id), target, id, /*flush=*/false, nullptr,
                                   abilities, /*keepIdentical=*/false);
      // The first failure stops the repair before the table is written again. Folders committed so
      // far stay in place, and a later scrub finds the table missing.
      if (code != ERROR_SUCCESS || copy.Commit() != ERROR_SUCCESS) {
        LogError(L"[scrub]The module folder %s of %s cannot be delivered again. err is 0x%08x", id, folder,
                 static_cast<DWORD>(code));
        return kResultCopyFailed;
      }
    }
    // The table is also written when it was equal but a module was not, because it was removed
    // above: one differing module and an identical table still lead here. The flush stands first
    // in the condition, so if it fails no table is written.
    if ((!differing.empty() || tableDiffers) &&
        (target.FlushFileSystem() != ERROR_SUCCESS ||
         platform::CopyFileReplacing(platform::JoinPath(m_cacheFolder, kDistributionInfoFileName), target,
                                     kDistributionInfoFileName, abilities.fileMode, abilities) != ERROR_SUCCESS)) {
      LogError(L"[scrub]%s of %s cannot be written.", kDistributionInfoFileName, folder);
      return kResultCopyFailed;
    }
    if (settingsDiffer && CopyCommonSettingsInto(target, abilities) != kResultSuccess) {
      LogError(L"[scrub]%s of %s cannot be written.", kCommonSettingsFileName, folder);
      return kResultCopyFailed;
    }
    for (const std::wstring& line : *repaired) LogInfo(L"[scrub]%s: repaired %s", folder, line);
  } else {
    LogInfo(L"[scrub]%s: every module folder is as in the local cache.", folder);
  }
  // Every module folder was read (or delivered again) just now: the record
  // is made anew from what they are, those read and found equal with the
  // stat they had before they were read (a file changed since then no
  // longer matches its entry), the others as they are after the copy.
  CDeliveryRecordKeeper records(m_recordsFolder, m_cacheFolder);
  // Only folders without findings hand over their stats; for a repaired one the stats describe the
  // files that were replaced.
  for (std::size_t i = 0; i < moduleIds.size(); ++i)
    if (found[i].empty()) records.Seen(target, moduleIds[i], std::move(seen[i]));
  // The folder itself is already as it should be, so a record that cannot be written gives a
  // warning and not an error code.
  if (!records.Write(target, moduleIds))
    LogWarn(L"[scrub]The delivery record of \"%s\" is not written.", folder);
  return kResultSuccess;
}
