// CDeliveryFolderStatus: a quick look at delivery folders against the local
// cache, for "veskactl status" and "veskactl distribute --if-changed":
// whether a folder is reachable, whether its DistributionInfo.tbl is there
// and reads, the modules it names, and whether each named module folder has
// the same files with the same sizes as the module's folder in the local
// cache. Reads only; no hashes ("veskactl verify" is the deep check).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class CDeliveryFolder;
}

// The largest table read from a folder: far more than five thousand modules.
inline constexpr std::uint64_t kMaxDistributionTableBytes = 16 * 1024 * 1024;

struct CDeliveryFolderState {
  bool reachable = false;     // the folder exists and can be listed
  bool tablePresent = false;  // DistributionInfo.tbl is there
  bool tableReads = false;    // ... and is a table in the writer's layout
  std::string table;          // its bytes (when present and not too large)
  std::vector<std::uint64_t> modules;     // the modules the table names, in table order
  std::vector<std::uint64_t> mismatched;  // of those: folder missing, or files or sizes not the cache's
  // The table equals the local cache's and every module it names matches.
  bool matchesCache = false;
};

class CDeliveryFolderStatus {
 public:
  explicit CDeliveryFolderStatus(std::wstring cacheFolder);

  // The state of folder (the local cache's own folder gives the cache's
  // table and modules; its module folders match themselves when present).
  CDeliveryFolderState Inspect(const std::wstring& folder) const;
  // Whether folder holds exactly table (byte for byte) and, for every module
  // the table names, a module folder whose files and sizes are the cache's
  // and that is still as the folder's delivery record says, where it has
  // one for the module.
  bool Holds(const std::wstring& folder, const std::string& table) const;
  // The bytes of folder's DistributionInfo.tbl; false when it is missing,
  // not a regular file (a link or FIFO is neither followed nor waited on)
  // or too large.
  static bool ReadTable(const std::wstring& folder, std::string* out);
  static bool ReadTable(const platform::CDeliveryFolder& folder, std::string* out);

 private:
  bool ModuleMatches(const platform::CDeliveryFolder& folder, const platform::CDeliveryFolder& cache,
                     std::uint64_t id) const;

  std::wstring m_cacheFolder;
  std::string m_cacheTable;
  bool m_cacheTableRead = false;
};
