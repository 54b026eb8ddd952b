// A worker observer for tests that records what a worker tells it as lines
// ("progress 3/1", "start 2", "finish 2 0", "wait 2 35", "client untrusted",
// "file untrusted", "failed 7", "done", "cancelled") and lets a test wait for
// them. Questions are answered at once with 0. Download progress is kept
// apart from the lines, as (total, received) pairs, and so are the causes of
// failures (onCause).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "manager/app/worker_observer.h"

namespace veska_test {

class RecordingObserver : public CWorkerObserver {
 public:
  void onSearchProgress(std::uint32_t total, std::uint32_t processed) override {
    Record("progress " + std::to_string(total) + "/" + std::to_string(processed));
  }
  void onDownloadProgress(std::uint32_t total, std::uint32_t received) override {
    std::lock_guard<std::mutex> lock(mutex_);
    downloadProgress_.emplace_back(total, received);
  }
  void onStepStarted(int step) override { Record("start " + std::to_string(step)); }
  void onStepFinished(int step, int result) override {
    Record("finish " + std::to_string(step) + " " + std::to_string(result));
  }
  int waitStepFinished(int step, int result) override {
    Record("wait " + std::to_string(step) + " " + std::to_string(result));
    return 0;
  }
  int waitClientModuleUntrusted() override {
    Record("client untrusted");
    return 0;
  }
  int waitFileUntrusted() override {
    Record("file untrusted");
    return 0;
  }
  void onFailed(int result) override { Record("failed " + std::to_string(result)); }
  void onDone() override { Record("done"); }
  void onCancelled() override { Record("cancelled"); }
  // Causes are kept apart from the lines, in the order they came.
  void onCause(const std::wstring& cause) override {
    std::lock_guard<std::mutex> lock(mutex_);
    causes_.push_back(cause);
  }

  // Waits (up to two minutes) until what holds for the lines so far.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return what(events_); });
  }
  // Waits until the worker reported its end (done, failed or cancelled).
  bool WaitForEnd() {
    return WaitFor([](const std::vector<std::string>& e) {
      for (const auto& line : e)
        if (line == "done" || line == "cancelled" || line.rfind("failed", 0) == 0) return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::wstring> Causes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return causes_;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> DownloadProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    return downloadProgress_;
  }

 private:
  void Record(std::string e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> downloadProgress_;
  std::vector<std::wstring> causes_;
};

}  // namespace veska_test
