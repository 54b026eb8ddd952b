// Window handles as tokens for registered QObjects, and the messages posted
// or sent to them as KOVAMessageEvents.
#include "platform/window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace platform {
namespace {

class PendingCall;

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, QPointer<QObject>> byHandle;
  std::unordered_map<const QObject*, HWND> byObject;
  std::vector<std::shared_ptr<PendingCall>> pendingCalls;
  std::unordered_set<const void*> refusedCallers;
  HWND next = 1;  // tokens are never reused
};

// Never destroyed: objects may unregister while static objects go away.
WindowTable& Table() {
  static WindowTable* table = new WindowTable;
  return *table;
}

// One synchronous call from a worker to a window: waiting, being answered on
// the window's thread, answered, or abandoned by the window.
class PendingCall final : public SentCall {
 public:
  enum class State { Waiting, Answering, Answered, Abandoned };

  PendingCall(HWND window, const void* caller, QThread* thread, std::function<LRESULT(SentCall&)> answer)
      : window(window), caller(caller), thread(thread), answer(std::move(answer)) {}

  bool IsAbandoned() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return state == State::Abandoned;
  }
  void OnAbandon(std::function<void()> h) override {
    std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(h);
  }

  // On the window's thread.
  void Answer() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (state != State::Waiting) return;
      state = State::Answering;
    }
    const LRESULT r = answer(*this);
    std::lock_guard<std::mutex> lock(mutex);
    hook = nullptr;
    if (state != State::Answering) return;  // abandoned meanwhile: dropped
    result = r;
    state = State::Answered;
    changed.notify_all();
  }

  // From any thread. The hook of a running answer runs on the window's thread.
  void Abandon(QObject* context) {
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (state == State::Answered || state == State::Abandoned) return;
      if (state == State::Answering) h = std::move(hook);
      hook = nullptr;
      state = State::Abandoned;
      changed.notify_all();
    }
    if (!h) return;
    if (QThread::currentThread() == thread) {
      h();
    } else if (context) {
      QMetaObject::invokeMethod(context, std::move(h), Qt::QueuedConnection);
    }
  }

  // On the caller's thread: TRUE with the result once answered, FALSE when abandoned.
  BOOL Wait(LRESULT* out) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return state == State::Answered || state == State::Abandoned; });
    if (state != State::Answered) return FALSE;
    if (out) *out = result;
    return TRUE;
  }

  const HWND window;
  const void* const caller;
  QThread* const thread;

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::function<LRESULT(SentCall&)> answer;
  std::function<void()> hook;
  State state = State::Waiting;
  LRESULT result = 0;
};

// A sent call answered on the window's own thread: never abandoned.
class DirectCall final : public SentCall {
 public:
  bool IsAbandoned() const override { return false; }
  void OnAbandon(std::function<void()>) override {}
};

}  // namespace

QEvent::Type KOVAMessageEvent::EventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

HWND RegisterWindow(QObject* object) {
  if (!object) return 0;
  WindowTable& t = Table();
  HWND handle;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.byObject.find(object);
    if (found != t.byObject.end()) return found->second;
    handle = t.next++;
    t.byHandle.emplace(handle, QPointer<QObject>(object));
    t.byObject.emplace(object, handle);
  }
  // Emitted on the object's own thread while it is being destroyed.
  QObject::connect(object, &QObject::destroyed, [handle] { UnregisterWindow(handle); });
  return handle;
}

void UnregisterWindow(HWND window) {
  {
    WindowTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(window);
    if (it == t.byHandle.end()) return;
    for (auto o = t.byObject.begin(); o != t.byObject.end(); ++o) {
      if (o->second == window) {
        t.byObject.erase(o);
        break;
      }
    }
    t.byHandle.erase(it);
  }
  // Nobody will answer what is still waiting for this window.
  AbandonSentCalls(window);
}

BOOL SendCall(HWND window, const void* caller, std::function<LRESULT(SentCall&)> answer, LRESULT* result) {
  if (!answer) return FALSE;
  WindowTable& t = Table();
  std::shared_ptr<PendingCall> call;
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    if (caller && t.refusedCallers.count(caller)) return FALSE;
    auto it = t.byHandle.find(window);
    if (it == t.byHandle.end() || !it->second) return FALSE;
    QObject* object = it->second.data();
    if (object->thread() == QThread::currentThread()) {
      // The window's own thread: answered at once, as Windows calls the window procedure.
      lock.unlock();
      DirectCall direct;
      const LRESULT r = answer(direct);
      if (result) *result = r;
      return TRUE;
    }
    call = std::make_shared<PendingCall>(window, caller, object->thread(), std::move(answer));
    t.pendingCalls.push_back(call);
    // Queued under the table lock: the window cannot finish unregistering
    // (which abandons this call) before the call is listed. A call still
    // queued when the object is destroyed is dropped with it.
    QMetaObject::invokeMethod(object, [call] { call->Answer(); }, Qt::QueuedConnection);
  }
  const BOOL answered = call->Wait(result);
  std::lock_guard<std::mutex> lock(t.mutex);
  std::erase(t.pendingCalls, call);
  return answered;
}

void AbandonSentCalls(HWND window, const void* caller, LaterCalls later) {
  WindowTable& t = Table();
  std::vector<std::shared_ptr<PendingCall>> calls;
  QPointer<QObject> context;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (caller && later == LaterCalls::Refused) t.refusedCallers.insert(caller);
    for (const auto& c : t.pendingCalls) {
      if (c->window == window && (!caller || c->caller == caller)) calls.push_back(c);
    }
    auto it = t.byHandle.find(window);
    if (it != t.byHandle.end()) context = it->second;
  }
  for (const auto& c : calls) c->Abandon(context.data());
}

void ForgetSentCallCaller(const void* caller) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.refusedCallers.erase(caller);
}

QObject* WindowObject(HWND window) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byHandle.find(window);
  return it == t.byHandle.end() ? nullptr : it->second.data();
}

}  // namespace platform

BOOL IsWindow(HWND window) { return platform::WindowObject(window) != nullptr ? TRUE : FALSE; }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  platform::WindowTable& t = platform::Table();
  // Posting under the table lock: the object cannot finish unregistering
  // (and so cannot be freed) while its event is being queued; an event still
  // queued when it is destroyed is dropped with it.
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byHandle.find(window);
  if (it == t.byHandle.end() || !it->second) return FALSE;
  QCoreApplication::postEvent(it->second.data(), new platform::KOVAMessageEvent(message, wParam, lParam));
  return TRUE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  platform::SendCall(
      window, nullptr,
      [window, message, wParam, lParam](platform::SentCall&) -> LRESULT {
        QObject* target = platform::WindowObject(window);  // on its own thread here
        if (!target) return 0;
        platform::KOVAMessageEvent event(message, wParam, lParam);
        QCoreApplication::sendEvent(target, &event);
        return event.result;
      },
      &result);
  return result;
}
