// CClientUpdateModuleSource: the client tool's own update module for the
// distribution run (DownloadClientUpdateModule of the self-update class,
// whose update-information download and parse it shares). It downloads the
// update information of the key veskaclient, takes its first module,
// prefers a cached one that is strictly newer, and extracts the chosen
// package into the module's extraction folder (the per-user "Downloaded
// Files" folder joined with its id text).
//
// DownloadClientUpdateModule returns:
//   0  done: found tells whether there is a client module; when found, the
//      element is the module (key veskaclient) with its files extracted
//   3, 5 or the download's own code (6, 7, 8, 35 ...) when the update
//      information could not be fetched (not connected, no address, a
//      failed download, not signed by the vendor)
//   2  an output is missing
//   19 the update information could not be read, or a cached module has no
//      path or id
//   any code of the package download (35 when it is not signed by the
//   vendor) or of the extraction
#pragma once

#include <functional>

#include "common/updateinfo/update_info_element.h"
#include "manager/selfupdate/self_renewgate.h"

class CDownloadProgress;

class CClientUpdateModuleSource : public CSelfRenewgate {
 public:
  // Runs the package download with a progress object that its owner may
  // cancel; the default runs it without one.
  using DownloadRunner = std::function<int(const std::function<int(CDownloadProgress*)>&)>;
  void SetDownloadRunner(DownloadRunner runner) { m_runner = std::move(runner); }

  // parent: the observer of the run, which answers the downloads' questions.
  virtual int DownloadClientUpdateModule(CWorkerObserver* parent, bool* found, CUpdateInfoElement* element);
  // Which module DownloadClientUpdateModule would take, without fetching or
  // extracting the package: 0, 2, 19 or the update information's code as
  // above. cached tells whether it is the cached one (strictly newer than
  // the one offered).
  int FindClientUpdateModule(CWorkerObserver* parent, bool* found, CUpdateInfoElement* element, bool* cached);

 private:
  DownloadRunner m_runner;
};
