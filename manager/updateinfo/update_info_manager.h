// CUpdateInfoManager: the ordered list of update-information elements of one
// purpose (the cached result of the background search, the main dialog's
// search, the modules of one distribution run, a self-update step). It reads
// downloaded and cached update-information files, consolidates product names,
// removes duplicate modules, answers the questions about the management
// tool's own modules and new modules, and writes DistributionInfo.tbl.
//
// Result codes: 0 success; 2 missing argument or missing file; 12 the
// distribution table could not be written; 19 a file does not parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/registry_keys.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/updateinfo/update_info_id_set.h"

class CURLTypeMap;
class CUpdateInfoKeyTableAppElement;
class CUpdateInfoKeyTableKeyElement;
class CDistributionInfoFile;

// Whether the machine hive records the self-update with this id text as
// installed: a sub-key of kInstalledSelfUpdateRecordsKey named exactly so
// (case-sensitive).
bool IsSelfUpdateRecorded(const std::wstring& idText);

class CUpdateInfoManager {
 public:
  enum : int {
    kSuccess = kResultSuccess,
    kMissingArgument = kResultMissingArgument,
    kOutputFailed = kResultTableWriteFailed,
    kBadFile = kResultInfoParseFailed
  };

  // HKEY_CURRENT_USER key of the administrator's target products: one
  // REG_DWORD value per update-information key.
  static constexpr const wchar_t* kTargetRegistryKey = kTargetKey;
  // HKEY_LOCAL_MACHINE key whose sub-keys name the installed self-updates.
  static constexpr const wchar_t* kInstalledSelfUpdateKey = kInstalledSelfUpdateRecordsKey;

  CUpdateInfoManager() = default;
  virtual ~CUpdateInfoManager();
  CUpdateInfoManager(const CUpdateInfoManager&) = default;
  CUpdateInfoManager& operator=(const CUpdateInfoManager&) = default;

  // Removes all elements, empties the id set and zeroes the search time.
  virtual int Clear();
  // Appends a copy; its id joins the id set.
  virtual void Add(const CUpdateInfoElement& element);
  // The same, taking the element over.
  void Add(CUpdateInfoElement&& element);
  // Room for more elements than the list holds now (a file about to be read).
  void MakeRoomFor(std::size_t more);
  // Stable sort by last write time, oldest first.
  virtual void Sort();
  virtual std::size_t GetCount() const;
  // The index must be below GetCount; the reference stays valid until the
  // list changes.
  virtual CUpdateInfoElement& GetAt(std::size_t index);
  virtual const CUpdateInfoElement& GetAt(std::size_t index) const;

  // Reads the downloaded update-information file at path and then the cached
  // files of the same key; every element gets the key entry's key and
  // caption and the application entry's name.
  virtual int ParseUpdateInfoFile(const wchar_t* path, const CUpdateInfoKeyTableAppElement* app,
                                  const CUpdateInfoKeyTableKeyElement* keyEntry, const CURLTypeMap* urlTypes);
  // Sets every element's product names to the sorted, distinct application
  // names of its key joined with ",".
  virtual void ConsolidateProductNames();
  // Whether an id was ever added since the last Clear (removals keep ids).
  virtual bool ContainsId(std::uint64_t id) const;
  // The text read as base 16; null text asks for the id with all bits set.
  virtual bool ContainsIdText(const wchar_t* text) const;
  // Keeps the first element of each id, in its place.
  virtual void RemoveDuplicates();
  // Whether a veskamanager element exists (checkInstalled: one whose id is
  // not recorded as installed).
  virtual bool HasSelfUpdate(bool checkInstalled) const;
  // Removes the veskamanager elements; the others keep their order.
  virtual void RemoveSelfUpdateElements();
  // Writes DistributionInfo.tbl into the local cache folder: 0, or 12.
  virtual int OutputDistributionInfoFile();
  // Elements with a key that the administrator targets and no delivery
  // mark; veskamanager elements only with includeSelf.
  virtual std::size_t CountUndelivered(bool includeSelf) const;
  virtual std::size_t CountUndelivered() const;
  virtual void SetSearchTime(std::int64_t time);
  virtual std::int64_t GetSearchTime() const;
  // The first veskamanager element, or null.
  virtual const CUpdateInfoElement* FindSelfUpdateElement() const;
  // Writes the lines of one module to the open table; 0.
  virtual int OutputElement(CDistributionInfoFile& file, const CUpdateInfoElement& element);

  // The cached files of key (see CUpdateInfoFileReader).
  int LoadCachedUpdateInfo(const std::wstring& key, const std::wstring& captionName, const std::wstring& appName,
                           const CURLTypeMap* urlTypes);
  // The first module of the first cached file of key, for self-update.
  bool ReadCachedElement(const std::wstring& key, const std::wstring& name, CUpdateInfoElement& out);

  // OutputDistributionInfoFile into the given folder (the table's folder).
  int OutputDistributionInfoFileTo(const std::wstring& folder);
  // Puts the elements in table order: veskaclient first in list order, then
  // the others by last write time, oldest first (stable).
  void SortForDistribution();

 protected:
  // Whether the self-update with this id text is recorded as installed.
  virtual bool IsSelfUpdateInstalled(const std::wstring& idText) const;

 private:
  int WriteDistributionInfoFile(const std::wstring& folder, const std::wstring& tablePath);

  std::vector<CUpdateInfoElement> m_elements;
  CUpdateInfoIdSet m_ids;
  std::int64_t m_searchTime = 0;
};
