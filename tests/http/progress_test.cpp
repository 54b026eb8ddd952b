// The progress object: cancel, the watch and its watcher thread.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "manager/net/download_progress.h"
#include "platform/http_client.h"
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

TEST_F(ProgressTest, SelfUpdateProgressWithoutWindowPostsNothing) {
  CDownloadSelfUpdateModuleProgress progress;
  EXPECT_EQ(progress.GetWindow(), 0u);
  progress.OnProgress(100, 50);  // nothing to post to; must not fail
  progress.SetWindow(12345);
  EXPECT_EQ(progress.GetWindow(), 12345u);
  progress.OnProgress(100, 60);  // a handle that is no window: PostMessage refuses it
}

}  // namespace
