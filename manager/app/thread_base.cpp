#include "manager/app/thread_base.h"

#include "manager/app/worker_observer.h"

CThreadBase::CThreadBase() {
  runningFlag = 0;
  threadHandle = std::thread([this] { threadMain(); });
}

CThreadBase::~CThreadBase() { stop(); }

void CThreadBase::threadMain() {
  {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gateChanged.wait(lock, [this] { return m_gate != Gate::Closed; });
    if (m_gate == Gate::Stopped) return;  // stopped before it ever ran
  }
  runningFlag = 1;
  for (;;) {
    int more = loopStep();
    runningFlag = more;
    if (!more) break;
  }
}

void CThreadBase::Resume() {
  std::lock_guard<std::mutex> lock(m_gateMutex);
  if (m_gate == Gate::Closed) {
    m_gate = Gate::Open;
    m_gateChanged.notify_all();
  }
}

void CThreadBase::signalStart() {
  startEvent.Set();
  Resume();
}

void CThreadBase::stop() {
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  if (!threadHandle.joinable()) return;
  stopEvent.Set();
  {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    if (m_gate == Gate::Closed) {
      m_gate = Gate::Stopped;
      m_gateChanged.notify_all();
    }
  }
  if (threadHandle.get_id() == std::this_thread::get_id()) {
    threadHandle.detach();  // a job stopping its own thread: it ends when it returns
  } else {
    threadHandle.join();
  }
}

int CThreadBase::loopStep() { return isContinuing(); }

int CThreadBase::isContinuing() {
  if (runningFlag.load()) {
    platform::ManualResetEvent* events[2] = {&stopEvent, &startEvent};
    DWORD r = platform::WaitForMultipleEvents(events, 2, INFINITE);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) runningFlag = 0;
  }
  return runningFlag.load();
}

void CWorkerThreadBase::start() {
  m_started = TRUE;
  signalStart();
}

void CWorkerThreadBase::cancel() {
  stop();
  if (m_pObserver) m_pObserver->onCancelled();
}

void CWorkerThreadBase::stop() {
  // The stop is signalled first: a job let go from its question below sees
  // it at its next check instead of going on to its next item.
  if (threadHandle.joinable()) stopEvent.Set();
  // A job waiting for its owner's answer must not hold up the owner that is
  // stopping it.
  if (m_pObserver) m_pObserver->abandonQuestions();
  abortJob();
  CThreadBase::stop();
}

int CWorkerThreadBase::loopStep() {
  if (!runningFlag.load()) return 0;
  platform::ManualResetEvent* events[2] = {&stopEvent, &startEvent};
  DWORD r = platform::WaitForMultipleEvents(events, 2, INFINITE);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) {
    runningFlag = 0;
    return 0;
  }
  runJob();
  return 0;
}
