#include "manager/net/stoppable_downloads.h"

#include <chrono>
#include <thread>

#include "common/base/result_codes.h"
#include "manager/net/download_progress.h"
#include "manager/net/http_accessor.h"

int CStoppableDownloads::Run(const std::function<int(CDownloadProgress*)>& download) {
  CDownloadProgress progress;
  progress.SetTimeout(TRUE, kDownloadWatchTimeoutMs);
  return Run(progress, download);
}

int CStoppableDownloads::Run(CDownloadProgress& progress, const std::function<int(CDownloadProgress*)>& download) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return kResultCancelled;
    m_pRunning = &progress;
  }
  const int result = download(&progress);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pRunning = nullptr;
  return (m_stopping && result != kResultSuccess) ? kResultCancelled : result;
}

void CStoppableDownloads::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  // A download that has begun registers its request with its progress object
  // a moment later; the cancel takes once it has. A download between two
  // attempts ends by itself (its worker's questions were given up).
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_pRunning) break;
      m_pRunning->Cancel();
      if (m_pRunning->IsCancelled()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
