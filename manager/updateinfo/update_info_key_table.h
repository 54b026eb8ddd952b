// The update-information key table: the applications that the service covers
// and, for each, the update-information keys under which their
// update-information files are published (root element tavrinOnlineUpdateNR).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/base/result_codes.h"

class CDownloadProgress;
class CWorkerObserver;

class CTvsXmlDocument;
class CTvsXmlNode;

// One update-information key of an application, with its caption.
class CUpdateInfoKeyTableKeyElement {
 public:
  CUpdateInfoKeyTableKeyElement() = default;
  virtual ~CUpdateInfoKeyTableKeyElement();
  CUpdateInfoKeyTableKeyElement(const CUpdateInfoKeyTableKeyElement&) = default;
  CUpdateInfoKeyTableKeyElement& operator=(const CUpdateInfoKeyTableKeyElement&) = default;

  // Reads an updateInfoKey element: 2 for a missing argument or another
  // element, 28 when the attribute key is missing or blank, else 0.
  virtual int ParseFromNode(CTvsXmlDocument* document, CTvsXmlNode* node);
  // Setters given no string leave the field unchanged.
  virtual void SetKey(const wchar_t* key);
  virtual const std::wstring& GetKey() const;
  virtual void SetCaptionName(const wchar_t* captionName);
  virtual const std::wstring& GetCaptionName() const;

  void SetKey(const std::wstring& key) { SetKey(key.c_str()); }
  void SetCaptionName(const std::wstring& captionName) { SetCaptionName(captionName.c_str()); }

 private:
  std::wstring m_key;
  std::wstring m_captionName;
};

// One application (product) with its keys.
class CUpdateInfoKeyTableAppElement {
 public:
  CUpdateInfoKeyTableAppElement() = default;
  virtual ~CUpdateInfoKeyTableAppElement();
  // Copying copies name, id and keys; an assignment replaces the keys
  // the target had.
  CUpdateInfoKeyTableAppElement(const CUpdateInfoKeyTableAppElement&) = default;
  CUpdateInfoKeyTableAppElement& operator=(const CUpdateInfoKeyTableAppElement&) = default;

  // Reads an app element: 2 for a missing argument or another element, 28
  // when name or id is missing or blank (name is set first), else 0.
  virtual int ParseFromNode(CTvsXmlDocument* document, CTvsXmlNode* node);
  // Setters given no string set the empty string.
  virtual void SetName(const wchar_t* name);
  virtual const std::wstring& GetName() const;
  virtual void SetId(const wchar_t* id);
  virtual const std::wstring& GetId() const;
  virtual void AddKey(const CUpdateInfoKeyTableKeyElement& key);
  virtual std::size_t GetKeyCount() const;
  // 2 when out is missing or the index is not below the count; else copies
  // key and caption name into out and returns 0.
  virtual int GetKeyAt(std::size_t index, CUpdateInfoKeyTableKeyElement* out) const;
  // Removes the keys and empties name and id.
  virtual void ClearKeys();

  void SetName(const std::wstring& name) { SetName(name.c_str()); }
  void SetId(const std::wstring& id) { SetId(id.c_str()); }

 private:
  std::wstring m_name;
  std::wstring m_id;
  std::vector<CUpdateInfoKeyTableKeyElement> m_keys;
};

// The key table.
class CUpdateInfoKeyTableManager {
 public:
  // Result codes.
  enum : int { kSuccess = kResultSuccess, kMissingArgument = kResultMissingArgument, kParseError = kResultKeyTableParseFailed };

  CUpdateInfoKeyTableManager() = default;
  virtual ~CUpdateInfoKeyTableManager();
  CUpdateInfoKeyTableManager(const CUpdateInfoKeyTableManager&) = default;
  CUpdateInfoKeyTableManager& operator=(const CUpdateInfoKeyTableManager&) = default;

  // Downloads the key table cabinet from address (2 when address is empty),
  // with owner answering any question (the proxy account), checks and expands it
  // and parses the table (deleting the expanded file afterwards). The result
  // of the download when it fails, else that of ParseFile.
  // Defined with the download code (update_info_key_table_download.cpp).
  // progress (optional) lets another thread cancel the download.
  virtual int Download(CWorkerObserver* owner, const std::wstring& address, CDownloadProgress* progress = nullptr);
  // Download from the fixed key-table address on the download gateway.
  virtual int DownloadDefault(CWorkerObserver* owner, CDownloadProgress* progress = nullptr);

  // Parses a key table file (see the .cpp); deletes the file afterwards
  // when asked, whatever the result. 2 without a path, 28 when the file does
  // not parse or lacks its root element, else 0.
  virtual int ParseFile(const wchar_t* path, bool deleteAfterwards);
  // Reads the entries of a loaded table (the part of ParseFile after the
  // load; target names the file in the log lines): 28 without the root
  // element, else 0. Entries are appended.
  int ParseDocument(CTvsXmlDocument& document, const std::wstring& target);
  virtual void AddApp(const CUpdateInfoKeyTableAppElement& app);
  virtual std::size_t GetAppCount() const;
  // 2 when out is missing or the index is not below the count; else copies
  // the entry into out (replacing what out held) and returns 0.
  virtual int GetAppAt(std::size_t index, CUpdateInfoKeyTableAppElement* out) const;
  virtual std::size_t GetTotalKeyCount() const;
  virtual void Clear();

  int ParseFile(const std::wstring& path, bool deleteAfterwards) { return ParseFile(path.c_str(), deleteAfterwards); }
  // The entry at index, without copying; index must be below the count.
  const CUpdateInfoKeyTableAppElement& AppAt(std::size_t index) const { return m_apps[index]; }

 private:
  std::vector<CUpdateInfoKeyTableAppElement> m_apps;
};
