// Worker threads: stop wins over start, one job per object, a blocking stop,
// and the cancellation message to the owner window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// Destroying a worker whose job has ended (through the base class, with no
// stop() of its own) returns, and the job ran exactly once. The deletion runs
// on a helper thread so that a hang fails the test instead of stalling it.
TEST(WorkerThread, DestroyingAfterTheJobEndedReturns) {
  struct Outcome {
    std::atomic<int> runs{0};
    platform::ManualResetEvent ran;
  };
  class OnceWorker : public CWorkerThreadBase {
   public:
    explicit OnceWorker(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}

   protected:
    void runJob() override {
      ++outcome_->runs;
      outcome_->ran.Set();
    }

   private:
    std::shared_ptr<Outcome> outcome_;
  };

  for (int i = 0; i < 20; ++i) {
    auto outcome = std::make_shared<Outcome>();
    CWorkerThreadBase* w = new OnceWorker(outcome);
    w->start();
    ASSERT_EQ(outcome->ran.Wait(60000), WAIT_OBJECT_0);
    // The job has returned once the running flag drops; the thread ends then.
    for (int wait = 0; w->getRunningFlag() != 0 && wait < 60000; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(w->getRunningFlag(), 0);

    std::promise<void> destroyed;
    std::future<void> done = destroyed.get_future();
    std::thread([w, destroyed = std::move(destroyed)]() mutable {
      delete w;
      destroyed.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "destroying the worker hung";
    EXPECT_EQ(outcome->runs.load(), 1);
  }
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
