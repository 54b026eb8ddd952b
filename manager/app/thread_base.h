// CThreadBase: the base of every worker thread. The thread is created with
// the object and waits; it runs its loop (repeated loopStep calls while they
// return non-zero) once the object is started or resumed. Two manual-reset
// events, stop first and start second, are waited on together, so a stop
// request wins over a start that is already signalled.
//
// The thread never calls a virtual function before start() or Resume(): a
// std::thread made in a base constructor would otherwise race the derived
// constructor. A stop before start or Resume ends the thread without calling
// loopStep at all.
//
// A derived class whose loopStep uses its own members must call stop() in
// its own destructor (the base destructor runs after the derived members are
// gone).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "platform/win32.h"

class CWorkerObserver;

class CThreadBase {
 public:
  // Raises std::system_error when the thread cannot be created.
  CThreadBase();
  virtual ~CThreadBase();
  CThreadBase(const CThreadBase&) = delete;
  CThreadBase& operator=(const CThreadBase&) = delete;

  // Sets the stop event and waits without a time limit until the thread has
  // ended. Safe to call more than once and from the destructor.
  virtual void stop();

  // Lets the thread run its loop without setting the start event; for
  // threads whose loop does not wait for start (a time-out watcher).
  void Resume();

  // The thread's running flag (1 from the start of the loop, then the result
  // of each loopStep; cleared by the cancellation check).
  int getRunningFlag() const { return runningFlag.load(); }
  bool hasThread() const { return threadHandle.joinable(); }

 protected:
  // One pass of the thread loop; the loop ends when it returns 0.
  virtual int loopStep();
  // Cancellation check: while the running flag is set, waits for either
  // event; a stop (or nothing but stop) clears the flag. Returns the flag.
  // Once started, it returns at once, so jobs call it between items.
  int isContinuing();
  // Sets the start event and lets the thread run.
  void signalStart();

  std::thread threadHandle;
  platform::ManualResetEvent stopEvent;
  platform::ManualResetEvent startEvent;
  std::atomic<int> runningFlag{0};

 private:
  void threadMain();

  enum class Gate { Closed, Open, Stopped };
  std::mutex m_gateMutex;
  std::condition_variable m_gateChanged;
  Gate m_gate = Gate::Closed;
  std::mutex m_stopMutex;  // serialises stop() callers
};

// The job threads: an observer that hears the job (its owner's), start,
// cancel and one job run at most once per object, after start.
class CWorkerThreadBase : public CThreadBase {
 public:
  CWorkerThreadBase() = default;

  // The owner's observer; not owned, and it must outlive the thread (set it
  // before start).
  virtual void setObserver(CWorkerObserver* observer) { m_pObserver = observer; }
  virtual CWorkerObserver* getObserver() const { return m_pObserver; }
  // Sets the started flag and the start event.
  virtual void start();
  // stop, then tells the observer that the worker was cancelled.
  virtual void cancel();
  // Gives up the observer's pending questions, then stops as CThreadBase.
  void stop() override;
  BOOL isStarted() const { return m_started.load(); }

 protected:
  // Waits for start or stop; after start runs the job once. Returns 0.
  int loopStep() override;
  // The job itself, on the worker thread. Call isContinuing() between items.
  virtual void runJob() = 0;

 private:
  CWorkerObserver* m_pObserver = nullptr;
  std::atomic<BOOL> m_started{FALSE};
};
