// The delivery records of one run (or scrub): for each delivery folder the
// record of what the last run delivered into it is read once; module
// folders still exactly as recorded are left alone without being read; once
// the folder's data is on disk, the record of what it now holds is written.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/delivery_folder.h"
#include "platform/delivery_record.h"

// The folder of the delivery records: beside the local cache, in the
// user's data folder. Empty when there is no such folder.
std::wstring DeliveryRecordsFolder();

class CDeliveryRecordKeeper {
 public:
  // cacheFolder: the folder holding the cache's module folders.
  CDeliveryRecordKeeper(std::wstring recordsFolder, const std::wstring& cacheFolder);

  // Whether the module folder id of folder is still as the record says
  // (stat only). ownersMatter: the folder's owners can be believed, so
  // every entry must also be the running user's. Asked once per folder
  // and module in a run.
  bool Unchanged(const platform::CDeliveryFolder& folder, bool ownersMatter, const std::wstring& id);
  // Writes the folder's record for the module folders ids, after the data
  // of the folder reached the disk: those found unchanged keep their
  // entries, the others are looked at anew. False when it cannot be written.
  bool Write(const platform::CDeliveryFolder& folder, const std::vector<std::wstring>& ids);
  // The module folder id of folder was just read in full and holds the
  // cache's bytes; seen is its entries as they were before the reading.
  // Write records them without looking at the folder again.
  void Seen(const platform::CDeliveryFolder& folder, const std::wstring& id,
            std::map<std::wstring, platform::CEntryStat> seen);
  // The record of folder is no longer trusted for id (it was found to differ).
  void Forget(const platform::CDeliveryFolder& folder, const std::wstring& id);

 private:
  struct CFolderState {
    platform::CDeliveryRecord record;
    std::map<std::wstring, bool> unchanged;
    std::map<std::wstring, std::map<std::wstring, platform::CEntryStat>> seen;
  };
  CFolderState& stateOf(const platform::CDeliveryFolder& folder);

  std::wstring m_recordsFolder;
  platform::CDeliveryFolder m_cache;
  std::map<std::wstring, CFolderState> m_folders;
};
