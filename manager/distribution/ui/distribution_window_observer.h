// CDistributionWindowObserver: the distribution workers' observer for a
// dialog. It reports exactly the messages a distribution owner handles:
//   step started                 -> WM_KOVAMANAGER_STEPSTARTED (step, 0), posted
//   step finished                -> WM_KOVAMANAGER_STEPFINISHED (step, result), posted
//   step finished, must be shown -> WM_KOVAMANAGER_STEPFINISHED (step, 35), sent
//   client module untrusted      -> WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED (0, 0), sent
//   cancelled                    -> WM_KOVAMANAGER_THREADCANCELLED (0, 0), posted
//   refused by another run (29)  -> WM_KOVAMANAGER_POSTERROR (29, 0), posted
// Other ends of a run (done, failed) and download progress are not messages
// of the distribution: its owner learns the end from the last step. A run
// refused by the distribution lock has no step at all, so that end is
// told. Why a step failed (onCause) is kept for the dialog's row. Sent
// messages are calls that the dialog gives up when it stops the worker or
// closes (the base class).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "common/base/result_codes.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/window_worker_observer.h"

class CDistributionWindowObserver : public CWindowWorkerObserver {
 public:
  explicit CDistributionWindowObserver(HWND window) : CWindowWorkerObserver(window) {}

  void onDownloadProgress(std::uint32_t, std::uint32_t) override {}
  void onFailed(int result) override {
    if (result == kResultDistributionBusy && window() && IsWindow(window()))
      PostMessageW(window(), WM_KOVAMANAGER_POSTERROR, static_cast<WPARAM>(result), 0);
  }
  void onDone() override {}

  // The cause a failed step reported (onCause, on the worker's thread, while
  // the step runs), kept per step for the dialog's row.
  void onStepStarted(int step) override {
    {
      std::lock_guard lock(m_causeMutex);
      m_step = step;
    }
    CWindowWorkerObserver::onStepStarted(step);
  }
  void onCause(const std::wstring& cause) override {
    std::lock_guard lock(m_causeMutex);
    m_causes[m_step] = cause;
  }
  std::wstring causeOf(int step) const {
    std::lock_guard lock(m_causeMutex);
    const auto found = m_causes.find(step);
    return found == m_causes.end() ? std::wstring() : found->second;
  }

 private:
  mutable std::mutex m_causeMutex;
  int m_step = -1;
  std::map<int, std::wstring> m_causes;
};
