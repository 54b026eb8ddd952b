/*
 * Joins a running transfer to the threads that may abort it. The transfer sets its request, Cancel
 * closes that request under the lock, and an optional watcher thread calls Cancel when its time
 * runs out. Destroying a watcher waits for its thread, which may itself want the lock, so watchers
 * are deleted after the lock is released; one that stops itself is parked in m_pRetiredWatcher and
 * deleted later from another thread.
 */
#include "manager/net/download_progress.h"

#include <memory>
#include <system_error>
#include <thread>

#include "manager/app/worker_observer.h"
#include "platform/http_client.h"

namespace {
// Each thread has its own copy, so IsOwnThread needs no lock and is true only on the thread inside
// that watcher's loopStep.
thread_local const CTimeoutWatcher* t_runningWatcher = nullptr;
}

// CTimeoutWatcher

CTimeoutWatcher::CTimeoutWatcher(CDownloadProgress* progress, DWORD timeoutMs)
    : m_timeout(timeoutMs), m_pProgress(progress) {
  Resume();  // waits on its own event, not for a start
}

CTimeoutWatcher::~CTimeoutWatcher() {
  // Setting the event first ends the wait at once; otherwise the thread would sit out its time-out
  // and then cancel the download.
  m_event.Set();
  stop();
}

bool CTimeoutWatcher::IsOwnThread() const { return t_runningWatcher == this; }

int CTimeoutWatcher::loopStep() {
  // Set before Cancel runs, because Cancel leads to StopWatch on this same thread, which must
  // recognise itself there.
  t_runningWatcher = this;
  if (m_event.Wait(m_timeout) == WAIT_TIMEOUT && m_pProgress) m_pProgress->Cancel();
  t_runningWatcher = nullptr;
  return 0;
}

// CDownloadProgress

CDownloadProgress::CDownloadProgress() = default;

CDownloadProgress::~CDownloadProgress() {
  StopWatch();
  CTimeoutWatcher* retired = nullptr;
  {
    // A watcher that fired earlier may still be parked, so it is collected here as well.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    retired = m_pRetiredWatcher;
    m_pRetiredWatcher = nullptr;
  }
  delete retired;
}

void CDownloadProgress::OnProgress(ULONGLONG, ULONGLONG) {}

void CDownloadProgress::Cancel() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Closing under the lock keeps the request alive meanwhile: the transfer calls SetRequest with
    // null, which takes the same lock, before it destroys the request.
    if (m_pRequest) {
      m_pRequest->Close();
      m_cancelled = 1;
    }
  }
  StopWatch();
}

BOOL CDownloadProgress::IsCancelled() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_cancelled;
}

void CDownloadProgress::SetStatus(int status) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_status = status;
}

int CDownloadProgress::GetStatus() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_status;
}

void CDownloadProgress::SetTimeout(BOOL enabled, DWORD milliseconds) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_timeoutEnabled = enabled ? 1 : 0;
  m_timeout = milliseconds;
}

BOOL CDownloadProgress::IsTimeoutEnabled() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_timeoutEnabled;
}

DWORD CDownloadProgress::GetTimeout() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_timeout;
}

BOOL CDownloadProgress::HasWatcher() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_pWatcher != nullptr;
}

void CDownloadProgress::StartWatch() {
  CTimeoutWatcher* retired = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_timeoutEnabled && m_timeout > 0 && !m_pWatcher) {
      try {
        m_pWatcher = new CTimeoutWatcher(this, m_timeout);
      } catch (const std::exception&) {
        m_pWatcher = nullptr;
      }
    }
    // A parked watcher must not be deleted on its own thread, where the delete would wait for
    // itself.
    if (m_pRetiredWatcher && !m_pRetiredWatcher->IsOwnThread()) {
      retired = m_pRetiredWatcher;
      m_pRetiredWatcher = nullptr;
    }
  }
  delete retired;
}

void CDownloadProgress::StopWatch() {
  // The watcher is ended outside the lock: its thread may be waiting for the
  // lock in Cancel at this moment.
  std::unique_ptr<CTimeoutWatcher> ending;
  std::unique_ptr<CTimeoutWatcher> retired;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTimeoutWatcher* w = m_pWatcher;
    m_pWatcher = nullptr;
    if (w && w->IsOwnThread()) {
      // A firing watch: it cannot wait for its own thread.
      if (m_pRetiredWatcher) retired.reset(m_pRetiredWatcher);
      m_pRetiredWatcher = w;
    } else {
      // ending and retired were declared before the lock was taken, so they delete their watchers
      // after it is released.
      ending.reset(w);
      if (m_pRetiredWatcher && !m_pRetiredWatcher->IsOwnThread()) {
        retired.reset(m_pRetiredWatcher);
        m_pRetiredWatcher = nullptr;
      }
    }
  }
}

void CDownloadProgress::ResetRequest() {
  bool stop = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_pRequest = nullptr;
    stop = m_timeoutEnabled != 0;
  }
  if (stop) StopWatch();
}

void CDownloadProgress::SetRequest(platform::CHttpRequest* request) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_pRequest = request;
}

// CDownloadSelfUpdateModuleProgress

void CDownloadSelfUpdateModuleProgress::OnProgress(ULONGLONG total, ULONGLONG received) {
  // Copied under the lock and called after it: the mutex is not recursive, so an observer that
  // calls SetObserver from its callback would otherwise deadlock.
  CWorkerObserver* observer;
  {
    std::lock_guard<std::mutex> lock(m_observerLock);
    observer = m_pObserver;
  }
  // Both counts travel as 32-bit numbers.
  if (observer) observer->onDownloadProgress(static_cast<DWORD>(total), static_cast<DWORD>(received));
}

void CDownloadSelfUpdateModuleProgress::SetObserver(CWorkerObserver* observer) {
  std::lock_guard<std::mutex> lock(m_observerLock);
  m_pObserver = observer;
}

CWorkerObserver* CDownloadSelfUpdateModuleProgress::GetObserver() {
  std::lock_guard<std::mutex> lock(m_observerLock);
  return m_pObserver;
}
