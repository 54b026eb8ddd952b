// CCliObserver: a worker observer for the terminal. Progress goes to stderr
// (the byte counts of downloads only when stderr is a terminal);
// the proxy account is asked on the terminal (without echo) when stdin is one,
// else the question is cancelled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "manager/app/worker_observer.h"

class CCliObserver : public CWorkerObserver {
 public:
  void onSearchProgress(std::uint32_t total, std::uint32_t processed) override;
  void onDownloadProgress(std::uint32_t total, std::uint32_t received) override;
  void onFailed(int result) override;
  void onDone() override;
  void onCancelled() override;
  int askProxyAccount(std::wstring* userName, std::wstring* password, int* rememberPassword) override;
  void onCause(const std::wstring& cause) override;

  // Waits until the job has ended; its result code.
  int WaitForEnd();
  // Whether a proxy account was asked for and could not be given.
  bool proxyAccountRefused() const { return m_proxyRefused; }
  // The cause reported last (empty when none), and forgets it.
  std::wstring TakeCause();

 private:
  void End(int result);

  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  int m_result = 0;
  bool m_proxyRefused = false;
  std::uint32_t m_searchTotal = 0;
  std::mutex m_causeMutex;  // causes come from the job's helper threads too
  std::wstring m_cause;  // the key count of the search's last progress line
};
