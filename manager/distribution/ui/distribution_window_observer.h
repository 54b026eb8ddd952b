// CDistributionWindowObserver: the distribution workers' observer for a
// dialog. It reports exactly the messages a distribution owner handles:
//   step started                 -> WM_KOVAMANAGER_STEPSTARTED (step, 0), posted
//   step finished                -> WM_KOVAMANAGER_STEPFINISHED (step, result), posted
//   step finished, must be shown -> WM_KOVAMANAGER_STEPFINISHED (step, 35), sent
//   client module untrusted      -> WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED (0, 0), sent
//   cancelled                    -> WM_KOVAMANAGER_THREADCANCELLED (0, 0), posted
// The end of a run (done, failed) and download progress are not messages of
// the distribution: its owner learns the end from the last step. Sent
// messages are calls that the dialog gives up when it stops the worker or
// closes (the base class).
#pragma once

#include "manager/app/ui/window_worker_observer.h"

class CDistributionWindowObserver : public CWindowWorkerObserver {
 public:
  explicit CDistributionWindowObserver(HWND window) : CWindowWorkerObserver(window) {}

  void onDownloadProgress(std::uint32_t, std::uint32_t) override {}
  void onFailed(int) override {}
  void onDone() override {}
};
