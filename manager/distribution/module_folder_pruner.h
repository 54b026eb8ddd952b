// CModuleFolderPruner: the module folders that a folder's
// DistributionInfo.tbl no longer names (left by earlier runs), and their
// removal. A module folder is an entry whose name is exactly 16 lower-case
// hexadecimal digits (the names the distribution gives them) and that is a
// folder itself, not a link; nothing else in the folder is ever touched.
// A folder whose table is missing or does not read is left alone: without
// a table nothing says which modules are still served.
#pragma once

#include <string>
#include <vector>

class CModuleFolderPruner {
 public:
  // The stale module folders of folder, by name (sorted); false when the
  // folder or its table cannot be read (nothing may go then).
  bool FindStale(const std::wstring& folder, std::vector<std::wstring>* names) const;
  // Removes one module folder found by FindStale: 0, or a result code
  // (17 when it could not be removed entirely).
  int Remove(const std::wstring& folder, const std::wstring& name) const;

  // Whether name is a module folder's name (16 lower-case hex digits).
  static bool IsModuleFolderName(const std::wstring& name);
};
