// CWorkerObserver: what a worker thread tells its owner, and the questions it
// must ask the owner and wait for. The owner gives each worker its own
// observer: the tool's windows use an adapter that turns every call into the
// window message it stands for (manager/net/ui/window_worker_observer.h); the
// command line prints. Every call comes from the worker's thread.
#pragma once

#include <cstdint>
#include <string>

class CWorkerObserver {
 public:
  virtual ~CWorkerObserver() = default;

  // Reports; the worker goes on at once.
  // Search: keys in the key table, keys processed (finally 1, 1).
  virtual void onSearchProgress(std::uint32_t total, std::uint32_t processed) {}
  // Download: total bytes, bytes received.
  virtual void onDownloadProgress(std::uint32_t total, std::uint32_t received) {}
  virtual void onStepStarted(int step) {}
  virtual void onStepFinished(int step, int result) {}
  // Why what the job does now failed, in the words of the system or the
  // library, with what it concerns ("permission denied: /srv/veska",
  // "dl.example.com: Could not resolve host: dl.example.com"); comes before
  // the step's end or the job's failure it explains.
  virtual void onCause(const std::wstring& cause) {}
  // The job failed with this result code.
  virtual void onFailed(int result) {}
  // The job ended successfully.
  virtual void onDone() {}
  // The owner cancelled the worker (reported by cancel, not by the job).
  virtual void onCancelled() {}

  // Questions: the worker waits until the owner has answered, or until the
  // owner gives up waiting (it closes, or stops the worker); a question given
  // up answers kResultCancelled (34).
  // The proxy account, pre-filled; replaced on OK. 0 OK, 29 the dialog was
  // cancelled, 34 given up.
  virtual int askProxyAccount(std::wstring* userName, std::wstring* password, int* rememberPassword) {
    return 29;
  }
  // A step that ended in a way the owner must have shown before the worker
  // goes on (a download that was not signed by the vendor).
  virtual int waitStepFinished(int step, int result) {
    onStepFinished(step, result);
    return 0;
  }
  // The client tool's module failed its signature check.
  virtual int waitClientModuleUntrusted() { return 0; }
  // A downloaded file is not signed by the vendor.
  virtual int waitFileUntrusted() { return 0; }

  // Gives up every question now waiting and every later one: called when the
  // worker is stopped, so that the owner never waits for a worker that waits
  // for the owner.
  virtual void abandonQuestions() {}
};
