/*
 * Downloads the package that an update element names and turns the outcome into at most one
 * closing report to the observer. The worker thread runs the plain download function through its
 * stoppable downloads, so abortJob can end a transfer that is under way. The path is stored and
 * the observer told only after that transfer has returned.
 */
#include "manager/selfupdate/self_update_module_download.h"

#include <exception>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "manager/app/worker_observer.h"
#include "manager/net/http_accessor.h"
#include "manager/res/resource.h"

int DownloadSelfUpdateModule(const CUpdateInfoElement& element, CWorkerObserver* owner, CDownloadProgress* progress,
                             std::wstring* localPath) {
  if (!localPath) return kResultMissingArgument;
  if (!IsInternetConnected()) return kResultNotConnected;
  CHttpAccessor accessor;
  return DownloadSignedFile(&accessor, element.GetPath().c_str(), localPath, owner, progress, element.GetSize());
}

UINT SelfUpdateDownloadMessageId(int result) {
  switch (result) {
    case kResultSuccess:
    case kResultCancelled:
    case kResultNotSignedByVendor:
      return 0;
    case kResultNotConnected:
      return IDS_INTERNET_NOT_CONNECTED;
    default:
      return IDS_UPDATEMODULE_DOWNLOAD_FAILED;
  }
}

CDownloadSelfUpdateModuleThread::CDownloadSelfUpdateModuleThread() = default;

// stop() has to run here, while m_progress, m_downloads and the overrides of runJob and abortJob
// still exist; the running job uses all of them.
CDownloadSelfUpdateModuleThread::~CDownloadSelfUpdateModuleThread() { stop(); }

void CDownloadSelfUpdateModuleThread::runJob() { DownloadModule(); }

void CDownloadSelfUpdateModuleThread::abortJob() { m_downloads.Stop(); }

void CDownloadSelfUpdateModuleThread::Cancel() {
  m_progress.Cancel();
  stop();
}

int CDownloadSelfUpdateModuleThread::DownloadModule() {
  CWorkerObserver* owner = getObserver();
  if (!owner) return kNoOwner;
  // The progress reports go to the owner; the administrator ends a stalled
  // download with the dialog's cancel, so no time-out watches it.
  m_progress.SetObserver(owner);
  m_progress.SetTimeout(FALSE, 0);
  int result = kResultUnknownError;
  std::wstring path;
  try {
    result = m_downloads.Run(m_progress, [&](CDownloadProgress* progress) {
      return DownloadSelfUpdateModule(m_element, owner, progress, &path);
    });
  } catch (const std::exception&) {
    result = kResultUnknownError;
  }
  // m_progress is a member and outlives this run, so the observer is taken off again, also after
  // an exception.
  m_progress.SetObserver(nullptr);
  LogInfo(L"[DownloadModule]Download of \"%s\" ended. result is %d", m_element.GetPath(), result);
  if (result == kResultSuccess) {
    // Stored before onDone, because the owner may ask for the path as soon as it hears that the
    // download is done.
    m_downloadedPath = path;
    owner->onDone();
  } else if (result == kResultNotSignedByVendor) {
    owner->waitFileUntrusted();
  } else if (result != kResultCancelled) {
    owner->onFailed(result);
  }
  return 0;
}
