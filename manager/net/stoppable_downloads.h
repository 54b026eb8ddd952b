// CStoppableDownloads: the downloads of one worker, one at a time, which the
// thread that stops the worker can end: Stop() cancels the download that is
// running (its transfer ends at once, also when the server stalls) and every
// later Run() returns kResultCancelled without downloading.
#pragma once

#include <functional>
#include <mutex>

class CDownloadProgress;

class CStoppableDownloads {
 public:
  // Runs download with a watched progress object that Stop() can cancel. A
  // download that failed because of Stop() returns kResultCancelled.
  int Run(const std::function<int(CDownloadProgress*)>& download);
  // The same with the caller's progress object (its own reports and time-out).
  int Run(CDownloadProgress& progress, const std::function<int(CDownloadProgress*)>& download);
  // From any thread; returns once the running download (if any) is cancelled.
  void Stop();

 private:
  std::mutex m_mutex;  // guards the two below
  CDownloadProgress* m_pRunning = nullptr;
  bool m_stopping = false;
};
