// CClientUpdateModuleSource: the client tool's own update module for the
// distribution run. It downloads the update information of the key
// veskaclient ("nr_veskaclient" of the URL type nr_udinfo), takes its first
// module, prefers a cached one that is strictly newer, and extracts the
// chosen package into the module's extraction folder (the per-user
// "Downloaded Files" folder joined with its id text).
//
// DownloadClientUpdateModule returns:
//   0  done: found tells whether there is a client module; when found, the
//      element is the module (key veskaclient) with its files extracted
//   1  the update information could not be fetched (not connected, no
//      address, a failed or refused download)
//   2  an output is missing
//   19 the update information could not be read, or a cached module has no
//      path or id
//   any code of the package download (35 when it is not signed by the
//   vendor) or of the extraction
//
// Log lines: "[downloadUpdateInfo]..." for the update information, and
// "[DownloadClientUpdateModule]..." for the module.
#pragma once

#include <functional>
#include <string>

#include "manager/updateinfo/update_info_element.h"

class CDownloadProgress;
class CUpdateInfoManager;
class CURLTypeMap;
class CWorkerObserver;

class CClientUpdateModuleSource {
 public:
  // Runs one download with a progress object that its owner may cancel; the
  // default runs it without one.
  using DownloadRunner = std::function<int(const std::function<int(CDownloadProgress*)>&)>;

  CClientUpdateModuleSource();
  virtual ~CClientUpdateModuleSource();

  // The owner that answers the downloads' questions (the proxy account).
  virtual void SetOwnerWindow(CWorkerObserver* owner) { m_pOwner = owner; }
  virtual CWorkerObserver* GetOwnerWindow() const { return m_pOwner; }
  void SetDownloadRunner(DownloadRunner runner) { m_runner = std::move(runner); }

  virtual int DownloadClientUpdateModule(CWorkerObserver* parent, bool* found, CUpdateInfoElement* element);

  // The update information of the client tool (client) or of the
  // management tool, downloaded and expanded: 6 with the path of its table,
  // 1 not fetched, 2 no address or the proxy refused; 0 without an output.
  virtual int downloadUpdateInfo(bool client, std::wstring* path);
  // "nr_veskaclient" or "nr_veskamanager" as an address of the URL type
  // nr_udinfo (empty when it cannot be built).
  virtual std::wstring BuildSelfUpdateInfoUrl(bool client, std::wstring* out);
  // Reads the table at path into manager and deletes the file: 1, or 0 when
  // the reading threw.
  virtual int parseUpdateInfo(const std::wstring& path, CUpdateInfoManager* manager);

 private:
  int runDownload(const std::function<int(CDownloadProgress*)>& download);

  CWorkerObserver* m_pOwner = nullptr;
  DownloadRunner m_runner;
};
