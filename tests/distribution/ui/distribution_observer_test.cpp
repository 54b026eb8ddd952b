// The distribution's window observer: the run's reports become exactly the
// messages a distribution dialog handles; the end of a run and download
// progress are no messages; a sent step-finished waits for the dialog and
// is given up when the dialog stops the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "app/ui/ui_test_support.h"
#include "common/base/result_codes.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/distribution/ui/distribution_window_observer.h"

namespace {

using Message = std::tuple<UINT, WPARAM, LPARAM>;

std::vector<Message> Messages(const veska_ui_test::RecordingWindow& w) {
  std::vector<Message> out;
  for (const auto& m : w.messages) out.emplace_back(m.message, m.wParam, m.lParam);
  return out;
}

TEST(DistributionWindowObserver, ReportsBecomeTheDistributionMessages) {
  veska_ui_test::App();
  veska_ui_test::RecordingWindow window;
  CDistributionWindowObserver observer(window.hwnd);
  int sentStep = -1, sentClient = -1;
  std::thread worker([&] {
    observer.onStepStarted(0);
    observer.onDownloadProgress(1000, 500);
    observer.onStepFinished(0, 0);
    observer.onStepStarted(1);
    sentStep = observer.waitStepFinished(1, kResultNotSignedByVendor);
    observer.onStepStarted(2);
    sentClient = observer.waitClientModuleUntrusted();
    observer.onStepFinished(2, kResultNotSignedByVendor);
    observer.onFailed(kResultOutOfMemory);
    observer.onDone();
    observer.onCancelled();
  });
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return window.Count(WM_KOVAMANAGER_THREADCANCELLED) == 1; }));
  worker.join();
  QCoreApplication::sendPostedEvents();
  const std::vector<Message> expected = {
      {WM_KOVAMANAGER_STEPSTARTED, 0, 0},
      {WM_KOVAMANAGER_STEPFINISHED, 0, 0},
      {WM_KOVAMANAGER_STEPSTARTED, 1, 0},
      {WM_KOVAMANAGER_STEPFINISHED, 1, kResultNotSignedByVendor},
      {WM_KOVAMANAGER_STEPSTARTED, 2, 0},
      {WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED, 0, 0},
      {WM_KOVAMANAGER_STEPFINISHED, 2, kResultNotSignedByVendor},
      {WM_KOVAMANAGER_THREADCANCELLED, 0, 0},
  };
  EXPECT_EQ(Messages(window), expected);
  EXPECT_EQ(sentStep, kResultSuccess);
  EXPECT_EQ(sentClient, kResultSuccess);
}

// A run refused by the distribution lock reports no step: its end (29) is
// the one end that becomes a message; any other failure stays silent.
TEST(DistributionWindowObserver, ARunRefusedByTheLockIsTold) {
  veska_ui_test::App();
  veska_ui_test::RecordingWindow window;
  CDistributionWindowObserver observer(window.hwnd);
  std::thread worker([&] {
    observer.onFailed(kResultMissingArgument);
    observer.onFailed(29);
    observer.onCancelled();
  });
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return window.Count(WM_KOVAMANAGER_THREADCANCELLED) == 1; }));
  worker.join();
  QCoreApplication::sendPostedEvents();
  const std::vector<Message> expected = {{WM_KOVAMANAGER_POSTERROR, 29, 0}, {WM_KOVAMANAGER_THREADCANCELLED, 0, 0}};
  EXPECT_EQ(Messages(window), expected);
}

// The dialog does not run its loop (it is stopping the worker): the sent
// step-finished is given up, the worker goes on, and the message is never
// handled later; later questions fail at once.
TEST(DistributionWindowObserver, ASentStepIsGivenUpWhenTheDialogStopsTheWorker) {
  veska_ui_test::App();
  veska_ui_test::RecordingWindow window;
  CDistributionWindowObserver observer(window.hwnd);
  std::atomic<bool> asking{false};
  std::atomic<int> result{-1};
  std::thread worker([&] {
    asking = true;
    result = observer.waitStepFinished(3, kResultNotSignedByVendor);
  });
  while (!asking.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  observer.abandonQuestions();
  worker.join();
  EXPECT_EQ(result.load(), kResultCancelled);
  std::thread later([&] { result = observer.waitClientModuleUntrusted(); });
  later.join();
  EXPECT_EQ(result.load(), kResultCancelled);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.messages.empty());
}

}  // namespace
