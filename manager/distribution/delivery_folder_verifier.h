// CDeliveryFolderVerifier: whether a delivery folder holds what the client
// tools expect: a DistributionInfo.tbl in the writer's layout, for every
// module it names a folder with exactly the files of that module's folder in
// the local cache (names, sizes and SHA-256), and a VESKACommonSettings.ini
// equal to the local one. Reads only; the differences are lines of English
// for the command line and the tests. Never follows a link (a linked module
// folder is reported, not read), never opens what is not a regular file (a
// FIFO table is reported, not waited on) and hashes only the files whose
// names and sizes the cache has: its time is bounded by the cache's size.
#pragma once

#include <string>
#include <vector>

#include "platform/folder_compare.h"

// One difference of the module folder id against the local cache, as verify
// prints it ("ID/PATH: missing" ...).
std::wstring ModuleDifferenceText(const std::wstring& id, const platform::CFileDifference& d);

class CDeliveryFolderVerifier {
 public:
  // cacheFolder: the local cache (or any folder laid out like it);
  // settingsFile: the local common settings file, empty to leave that
  // comparison out.
  CDeliveryFolderVerifier(std::wstring cacheFolder, std::wstring settingsFile);

  // The differences of folder, empty when it is as expected. modules
  // receives the number of modules its table names.
  std::vector<std::wstring> Verify(const std::wstring& folder, std::size_t* modules = nullptr) const;

 private:
  std::wstring m_cacheFolder;
  std::wstring m_settingsFile;
};
