// CDownloadProgress: where a running download and the rest of the program
// meet. The transfer registers its open request and reports bytes; another
// thread (a dialog, or the time-out watcher) aborts the transfer with Cancel,
// which closes the registered request. One re-entrant lock guards every field
// for each single access.
//
// CTimeoutWatcher: a worker thread that waits once for its time-out and then
// cancels the download it watches, unless it is destroyed first.
//
// CDownloadSelfUpdateModuleProgress: tells its observer of every report
// (download progress: total and received, both as 32-bit numbers; the
// windows' adapter posts WM_KOVAMANAGER_DOWNLOADPROGRESS).
#pragma once

#include <mutex>

#include "manager/app/thread_base.h"
#include "platform/sync.h"
#include "platform/win32.h"

namespace platform {
class CHttpRequest;
}
class CDownloadProgress;
class CWorkerObserver;

class CTimeoutWatcher : public CThreadBase {
 public:
  // Starts waiting at once. Throws std::system_error when the thread cannot
  // be created.
  CTimeoutWatcher(CDownloadProgress* progress, DWORD timeoutMs);
  // Wakes the thread (which then ends without cancelling) and waits for it.
  // Never call on the watcher's own thread.
  ~CTimeoutWatcher() override;

  // True on the watcher's own thread (the thread a firing watch cancels from).
  bool IsOwnThread() const;

 protected:
  int loopStep() override;

 private:
  DWORD m_timeout;
  platform::ManualResetEvent m_event;
  CDownloadProgress* m_pProgress;
};

class CDownloadProgress {
 public:
  CDownloadProgress();
  // Stops a running watch (waits for the watcher to end).
  virtual ~CDownloadProgress();
  CDownloadProgress(const CDownloadProgress&) = delete;
  CDownloadProgress& operator=(const CDownloadProgress&) = delete;

  // A progress report of the transfer; does nothing here.
  virtual void OnProgress(ULONGLONG total, ULONGLONG received);
  // From any thread: closes the registered request (the transfer then ends
  // with an internet exception) and sets the cancelled flag; then stops the
  // watch. Without a registered request nothing is closed and the flag stays 0.
  virtual void Cancel();
  virtual BOOL IsCancelled();
  virtual void SetStatus(int status);
  virtual int GetStatus();
  virtual void SetTimeout(BOOL enabled, DWORD milliseconds);
  virtual BOOL IsTimeoutEnabled();
  virtual DWORD GetTimeout();
  // Starts a watcher when the time-out is enabled, greater than 0 and no
  // watcher exists; a watcher that cannot be created is no watcher.
  virtual void StartWatch();
  // Ends and forgets the watcher, if any.
  virtual void StopWatch();

  // The transfer's side. ResetRequest forgets the request (and stops the
  // watch when the time-out is enabled); SetRequest registers one (or none).
  void ResetRequest();
  void SetRequest(platform::CHttpRequest* request);

  BOOL HasWatcher();

 private:
  std::recursive_mutex m_lock;
  platform::CHttpRequest* m_pRequest = nullptr;
  int m_cancelled = 0;
  int m_status = 0;
  int m_timeoutEnabled = 0;
  DWORD m_timeout = 0;
  CTimeoutWatcher* m_pWatcher = nullptr;
  // A watcher that fired and stopped itself: it cannot wait for its own
  // thread, so it is destroyed later from another thread.
  CTimeoutWatcher* m_pRetiredWatcher = nullptr;
};

class CDownloadSelfUpdateModuleProgress : public CDownloadProgress {
 public:
  void OnProgress(ULONGLONG total, ULONGLONG received) override;
  // The observer that hears every report (its download progress); not owned.
  virtual void SetObserver(CWorkerObserver* observer);
  virtual CWorkerObserver* GetObserver();

 private:
  std::mutex m_observerLock;
  CWorkerObserver* m_pObserver = nullptr;
};
