// The scrub of a delivery folder: every module folder the local cache's
// table names is read in full and compared with the cache; those that
// differ (a file deleted, cut or changed behind the tool's back, by a
// client or on the server) are delivered again as a run delivers them,
// the table last; the common settings file the clients read is made the
// administrator's again when it differs; then the folder's delivery record
// is written anew. The caller holds the distribution lock.
#pragma once

#include <string>
#include <vector>

class CDeliveryFolderScrub {
 public:
  CDeliveryFolderScrub(std::wstring cacheFolder, std::wstring recordsFolder);

  // Scrubs folder. repaired: one line per difference that was repaired
  // ("ID/PATH: missing", "DistributionInfo.tbl is missing" ...). 0, or the
  // run's codes: 14 (the cache's table cannot be read), 15, 17, 23.
  int Scrub(const std::wstring& folder, std::vector<std::wstring>* repaired) const;
  // The same for the module folders moduleIds (the ids as the folders are named).
  int Scrub(const std::wstring& folder, const std::vector<std::wstring>& moduleIds,
            std::vector<std::wstring>* repaired) const;

 private:
  std::wstring m_cacheFolder;
  std::wstring m_recordsFolder;
};
