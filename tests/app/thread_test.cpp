// Worker threads: stop wins over start, one job per object, a blocking stop,
// and the cancellation report to the observer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "manager/app/thread_base.h"
#include "manager/app/worker_observer.h"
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

// Remembers what a worker told it, and whether its questions were given up.
class RecordingObserver : public CWorkerObserver {
 public:
  std::atomic<int> cancelled{0};
  std::atomic<int> abandoned{0};
  void onCancelled() override { ++cancelled; }
  void abandonQuestions() override { ++abandoned; }
};

TEST(WorkerThread, CancelTellsTheObserverAfterTheStop) {
  RecordingObserver observer;
  {
    CountingWorker w;
    w.setObserver(&observer);
    EXPECT_EQ(w.getObserver(), &observer);
    w.cancel();
    EXPECT_EQ(w.runs.load(), 0);
    EXPECT_EQ(observer.cancelled.load(), 1);
    // The questions were given up before the stop waited for the thread.
    EXPECT_GE(observer.abandoned.load(), 1);
  }
  {
    CountingWorker w;  // without an observer nothing is told
    w.cancel();
  }
  EXPECT_EQ(observer.cancelled.load(), 1);
}

}  // namespace
