// Window handles as tokens for registered QObjects, and the messages posted
// or sent to them as KOVAMessageEvents.
#include "platform/window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

namespace platform {
namespace {

struct WindowTable {
  std::mutex mutex;
  std::unordered_map<HWND, QPointer<QObject>> byHandle;
  std::unordered_map<const QObject*, HWND> byObject;
  HWND next = 1;  // tokens are never reused
};

// Never destroyed: objects may unregister while static objects go away.
WindowTable& Table() {
  static WindowTable* table = new WindowTable;
  return *table;
}

// What a sender waits for: the handler's result, released when the event is
// deleted, whether it was handled or dropped with its window.
struct SendState {
  QSemaphore done;
  LRESULT result = 0;
};

class SentMessageEvent : public KOVAMessageEvent {
 public:
  SentMessageEvent(UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<SendState> state)
      : KOVAMessageEvent(message, wParam, lParam), state_(std::move(state)) {}
  ~SentMessageEvent() override {
    state_->result = result;
    state_->done.release();
  }

 private:
  std::shared_ptr<SendState> state_;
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
  platform::WindowTable& t = platform::Table();
  auto state = std::make_shared<platform::SendState>();
  {
    std::unique_lock<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(window);
    if (it == t.byHandle.end() || !it->second) return 0;
    QObject* object = it->second.data();
    if (object->thread() == QThread::currentThread()) {
      // The window's own thread: deliver at once, as Windows calls the window procedure.
      lock.unlock();
      platform::KOVAMessageEvent event(message, wParam, lParam);
      QCoreApplication::sendEvent(object, &event);
      return event.result;
    }
    QCoreApplication::postEvent(object, new platform::SentMessageEvent(message, wParam, lParam, state));
  }
  state->done.acquire();
  return state->result;
}
