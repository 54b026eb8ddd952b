// The download of the management tool's own update module: the signed-file
// download of the element's package into the per-user "Downloaded Files"
// folder (the vendor's signature is checked before the file takes its name),
// and CDownloadSelfUpdateModuleThread, which runs it once on a worker thread
// for dialog 132.
//
// The thread reports to its observer:
//   download progress (total, received)   while the body arrives
//   done                                   the package is downloaded and trusted
//   waitFileUntrusted                      the package is not signed by the vendor
//   failed (result code)                   any other failure; the owner shows
//                                          SelfUpdateDownloadMessageId(result)
// A download that its owner cancelled reports nothing.
#pragma once

#include <string>

#include "common/updateinfo/update_info_element.h"
#include "manager/app/thread_base.h"
#include "manager/net/download_progress.h"
#include "manager/net/stoppable_downloads.h"
#include "platform/win32.h"

class CWorkerObserver;

// Downloads element's package (its address, at most its declared size) with
// progress reported to progress: 0 with *localPath, 3 not connected, 35 not
// signed by the vendor, or another download result.
int DownloadSelfUpdateModule(const CUpdateInfoElement& element, CWorkerObserver* owner, CDownloadProgress* progress,
                             std::wstring* localPath);

// The message for a failed download's result: 103 not connected, 0 for a
// cancel and for 35 (dialog 154 tells it), 105 for any other failure.
UINT SelfUpdateDownloadMessageId(int result);

class CDownloadSelfUpdateModuleThread : public CWorkerThreadBase {
 public:
  // The result of DownloadModule without an observer (E_FAIL).
  static constexpr int kNoOwner = static_cast<int>(0x80004005u);

  CDownloadSelfUpdateModuleThread();
  ~CDownloadSelfUpdateModuleThread() override;

  virtual void SetElement(const CUpdateInfoElement& element) { m_element = element; }
  virtual const CUpdateInfoElement& GetElement() const { return m_element; }
  // Ends the running download and waits for the thread.
  virtual void Cancel();
  // The downloaded package (set before the thread reports done).
  virtual void GetDownloadedPath(std::wstring& out) const { out = m_downloadedPath; }
  // The download itself (on the worker thread): 0 after it has reported, or
  // kNoOwner without an observer.
  virtual int DownloadModule();

 protected:
  void runJob() override;
  void abortJob() override;

 private:
  CUpdateInfoElement m_element;
  CDownloadSelfUpdateModuleProgress m_progress;
  CStoppableDownloads m_downloads;
  std::wstring m_downloadedPath;
};
