// Worker threads: stop wins over start, one job per object, a blocking stop,
// and the cancellation message to the owner window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <thread>
#include <vector>

#include "manager/app/kova_manager_messages.h"
#include "manager/app/thread_base.h"
#include "platform/window.h"
#include "support/test_root.h"

namespace {

class CountingWorker : public CWorkerThreadBase {
 public:
  ~CountingWorker() override { stop(); }
  std::atomic<int> runs{0};
  platform::ManualResetEvent ran;

 protected:
  void runJob() override {
    ++runs;
    ran.Set();
  }
};

// A job that waits, after it began, until the stop request is visible and
// then makes its first cancellation check.
class CheckingWorker : public CWorkerThreadBase {
 public:
  ~CheckingWorker() override { stop(); }
  platform::ManualResetEvent entered;
  std::atomic<int> checkResult{-1};
  std::atomic<bool> stopReturnedBeforeCheck{false};
  std::atomic<bool>* stopReturned = nullptr;
  std::atomic<int> itemsAfterCheck{0};

 protected:
  void runJob() override {
    entered.Set();
    while (!stopEvent.IsSet()) std::this_thread::yield();
    stopReturnedBeforeCheck = stopReturned->load();
    checkResult = isContinuing();
    if (checkResult) ++itemsAfterCheck;
  }
};

TEST(WorkerThread, StopBeforeStartNeverRunsTheJob) {
  for (int i = 0; i < 50; ++i) {
    CountingWorker w;
    w.stop();
    EXPECT_EQ(w.runs.load(), 0);
    EXPECT_EQ(w.getRunningFlag(), 0);
    EXPECT_FALSE(w.hasThread());
    w.start();  // too late: the thread has ended
    w.stop();
    EXPECT_EQ(w.runs.load(), 0);
  }
}

TEST(WorkerThread, StartRunsTheJobOnce) {
  for (int i = 0; i < 50; ++i) {
    CountingWorker w;
    w.start();
    EXPECT_TRUE(w.isStarted());
    w.start();
    ASSERT_EQ(w.ran.Wait(60000), WAIT_OBJECT_0);
    w.stop();
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(w.getRunningFlag(), 0);
  }
}

TEST(WorkerThread, StopWaitsForTheJobsFirstCheck) {
  CheckingWorker w;
  std::atomic<bool> stopReturned{false};
  w.stopReturned = &stopReturned;
  w.start();
  ASSERT_EQ(w.entered.Wait(60000), WAIT_OBJECT_0);
  std::thread stopper([&] {
    w.stop();
    stopReturned = true;
  });
  stopper.join();
  EXPECT_FALSE(w.stopReturnedBeforeCheck.load());
  EXPECT_EQ(w.checkResult.load(), 0);  // the stop wins over the signalled start
  EXPECT_EQ(w.itemsAfterCheck.load(), 0);
  EXPECT_EQ(w.getRunningFlag(), 0);
}

TEST(WorkerThread, DestroyingAfterTheJobEndedReturns) {
  auto* w = new CountingWorker;
  w->start();
  ASSERT_EQ(w->ran.Wait(60000), WAIT_OBJECT_0);
  delete w;  // the thread has ended or is about to: no hang
  SUCCEED();
}

TEST(WorkerThread, ManyWorkersConcurrently) {
  std::vector<std::unique_ptr<CountingWorker>> workers;
  for (int i = 0; i < 20; ++i) workers.push_back(std::make_unique<CountingWorker>());
  for (std::size_t i = 0; i < workers.size(); i += 2) workers[i]->start();
  for (std::size_t i = 0; i < workers.size(); i += 2) ASSERT_EQ(workers[i]->ran.Wait(60000), WAIT_OBJECT_0);
  for (auto& w : workers) w->stop();
  for (std::size_t i = 0; i < workers.size(); ++i) EXPECT_EQ(workers[i]->runs.load(), i % 2 == 0 ? 1 : 0);
}

class Recorder : public QObject {
 public:
  std::vector<UINT> messages;
  bool event(QEvent* e) override {
    if (e->type() == platform::KOVAMessageEvent::EventType()) {
      messages.push_back(static_cast<platform::KOVAMessageEvent*>(e)->message);
      return true;
    }
    return QObject::event(e);
  }
};

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "appcore_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

TEST(WorkerThread, CancelPostsToALiveOwnerOnly) {
  App();
  Recorder owner;
  HWND window = platform::RegisterWindow(&owner);
  {
    CountingWorker w;
    w.setOwnerWindow(window);
    EXPECT_EQ(w.getOwnerWindow(), window);
    w.cancel();
    EXPECT_EQ(w.runs.load(), 0);
  }
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(owner.messages.size(), 1u);
  EXPECT_EQ(owner.messages[0], static_cast<UINT>(WM_KOVAMANAGER_THREADCANCELLED));
  platform::UnregisterWindow(window);
  {
    CountingWorker w;
    w.setOwnerWindow(window);  // no longer a window
    w.cancel();
  }
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(owner.messages.size(), 1u);
}

}  // namespace
