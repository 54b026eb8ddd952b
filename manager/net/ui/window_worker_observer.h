// CWindowWorkerObserver: a worker's observer that reports to a window as the
// tool's window messages (same numbers, same wParam and lParam), and answers
// the worker's questions on the window's thread:
//   search progress      -> WM_KOVAMANAGER_SEARCHPROGRESS (total, processed)
//   download progress    -> WM_KOVAMANAGER_DOWNLOADPROGRESS (total, received)
//   step started         -> WM_KOVAMANAGER_STEPSTARTED (step, 0)
//   step finished        -> WM_KOVAMANAGER_STEPFINISHED (step, result); sent for waitStepFinished
//   failed               -> WM_KOVAMANAGER_POSTERROR (result, 0)
//   done                 -> WM_COMMAND (IDOK, 0)
//   cancelled            -> WM_KOVAMANAGER_THREADCANCELLED (0, 0)
//   client module / file -> WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED / _FILEUNTRUSTED, sent
//   proxy account        -> the proxy account dialog, owned by the window
// Posts go only to a window that still exists. Sent messages and the dialog
// are sent calls that the window gives up when it stops the worker or closes.
#pragma once

#include "manager/app/worker_observer.h"
#include "platform/window.h"

class CWindowWorkerObserver : public CWorkerObserver {
 public:
  explicit CWindowWorkerObserver(HWND window) : m_window(window) {}
  ~CWindowWorkerObserver() override;
  CWindowWorkerObserver(const CWindowWorkerObserver&) = delete;
  CWindowWorkerObserver& operator=(const CWindowWorkerObserver&) = delete;

  HWND window() const { return m_window; }

  void onSearchProgress(std::uint32_t total, std::uint32_t processed) override;
  void onDownloadProgress(std::uint32_t total, std::uint32_t received) override;
  void onStepStarted(int step) override;
  void onStepFinished(int step, int result) override;
  void onFailed(int result) override;
  void onDone() override;
  void onCancelled() override;

  int askProxyAccount(std::wstring* userName, std::wstring* password, int* rememberPassword) override;
  int waitStepFinished(int step, int result) override;
  int waitClientModuleUntrusted() override;
  int waitFileUntrusted() override;
  void abandonQuestions() override;

 private:
  void post(UINT message, WPARAM wParam, LPARAM lParam) const;
  // Sends a message as a call that the window may give up: 0, or 34.
  int send(UINT message, WPARAM wParam, LPARAM lParam);

  const HWND m_window;
};
