// The progress object: cancel, the watch and its watcher thread.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "manager/app/worker_observer.h"
#include "manager/net/download_progress.h"
#include "platform/http_client.h"
#include "support/recording_observer.h"
#include "support/test_root.h"

namespace {


class ProgressTest : public ::testing::Test {
 protected:
  veska_test::TestRoot root_;
  platform::CInternetSession session_{L"test"};
};

TEST_F(ProgressTest, CancelWithoutRequestClosesNothing) {
  CDownloadProgress progress;
  progress.Cancel();
  EXPECT_FALSE(progress.IsCancelled());
  // A request registered afterwards is not affected.
  platform::CHttpRequest request(session_, L"https://127.0.0.1/");
  progress.SetRequest(&request);
  EXPECT_TRUE(request.IsOpen());
  progress.Cancel();
  EXPECT_FALSE(request.IsOpen());
  EXPECT_TRUE(progress.IsCancelled());
  progress.SetRequest(nullptr);
}

TEST_F(ProgressTest, ResetRequestForgetsTheRequest) {
  CDownloadProgress progress;
  platform::CHttpRequest request(session_, L"https://127.0.0.1/");
  progress.SetRequest(&request);
  progress.ResetRequest();
  progress.Cancel();
  EXPECT_TRUE(request.IsOpen());
  EXPECT_FALSE(progress.IsCancelled());
}

TEST_F(ProgressTest, StartWatchCreatesAWatcherOnlyWhenEnabledWithATimeout) {
  struct Case {
    BOOL enabled;
    DWORD ms;
    bool watcher;
  } cases[] = {{FALSE, 60000, false}, {TRUE, 0, false}, {TRUE, 60000, true}};
  for (const auto& c : cases) {
    CDownloadProgress progress;
    progress.SetTimeout(c.enabled, c.ms);
    EXPECT_EQ(progress.IsTimeoutEnabled(), c.enabled);
    EXPECT_EQ(progress.GetTimeout(), c.ms);
    progress.StartWatch();
    EXPECT_EQ(progress.HasWatcher() != FALSE, c.watcher);
    progress.StartWatch();  // a second start keeps the one watcher
    progress.StopWatch();
    EXPECT_FALSE(progress.HasWatcher());
  }
}

TEST_F(ProgressTest, ResetRequestStopsTheWatchWhenEnabled) {
  CDownloadProgress progress;
  progress.SetTimeout(TRUE, 60000);
  progress.StartWatch();
  ASSERT_TRUE(progress.HasWatcher());
  progress.ResetRequest();
  EXPECT_FALSE(progress.HasWatcher());
}

// A watch that fires cancels the registered request from the watcher's own
// thread, which must not wait for itself.
class SignallingProgress : public CDownloadProgress {
 public:
  void Cancel() override {
    CDownloadProgress::Cancel();
    std::lock_guard<std::mutex> lock(m);
    fired = true;
    cv.notify_all();
  }
  bool WaitFired() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return fired; });
  }
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
};

TEST_F(ProgressTest, FiringWatchCancelsTheRequest) {
  platform::CHttpRequest request(session_, L"https://127.0.0.1/");
  {
    SignallingProgress progress;
    progress.SetRequest(&request);
    progress.SetTimeout(TRUE, 50);
    progress.StartWatch();
    ASSERT_TRUE(progress.WaitFired());
    EXPECT_FALSE(request.IsOpen());
    EXPECT_TRUE(progress.IsCancelled());
    // The fired watch is gone; a new one can start and is stopped normally.
    progress.SetTimeout(TRUE, 60000);
    progress.StartWatch();
    EXPECT_TRUE(progress.HasWatcher());
    progress.SetRequest(nullptr);
  }  // the destructor ends both watchers without hanging
}

TEST_F(ProgressTest, CancelAndAFiringWatchAtOnceDoNotDeadlock) {
  for (int i = 0; i < 20; ++i) {
    platform::CHttpRequest request(session_, L"https://127.0.0.1/");
    CDownloadProgress progress;
    progress.SetRequest(&request);
    progress.SetTimeout(TRUE, 1);
    progress.StartWatch();
    progress.Cancel();
    EXPECT_FALSE(request.IsOpen());
    progress.SetRequest(nullptr);
  }
}

// The self-update's progress reports each step as WM_KOVAMANAGER_DOWNLOADPROGRESS
// (0x8002, wParam total, lParam received, both cut to 32 bits), posted from
// the transfer's thread to the window it was given, and to nothing else.
TEST_F(ProgressTest, SelfUpdateProgressWithoutObserverReportsNothing) {
  veska_test::RecordingObserver observer;
  CDownloadSelfUpdateModuleProgress progress;
  auto reportFromATransferThread = [&](ULONGLONG total, ULONGLONG received) {
    std::thread transfer([&] { progress.OnProgress(total, received); });
    transfer.join();
  };

  EXPECT_EQ(progress.GetObserver(), nullptr);
  reportFromATransferThread(100, 50);  // nobody to tell: nothing happens

  progress.SetObserver(&observer);
  EXPECT_EQ(progress.GetObserver(), &observer);
  reportFromATransferThread(0x100000064ull, 0x200000003ull);
  ASSERT_EQ(observer.DownloadProgress().size(), 1u) << "an observer was set: one report each";
  // Both counts travel as 32-bit numbers, as the window message carries them.
  EXPECT_EQ(observer.DownloadProgress()[0], std::make_pair(0x64u, 3u));

  progress.SetObserver(nullptr);
  reportFromATransferThread(100, 80);
  EXPECT_EQ(observer.DownloadProgress().size(), 1u);
}

}  // namespace
