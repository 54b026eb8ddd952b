// Window handles and messages between threads and windows.
//
// An HWND is a token for a registered QObject (a window or a dialog). Tokens
// are never reused, so a stale handle is simply "not a window". PostMessage
// is safe from any thread: it delivers a KOVAMessageEvent to the object's
// event loop. SendMessage from a worker thread blocks until the window's
// thread has handled the message and returns its result.
#pragma once

#include <QEvent>
#include <QObject>

#include "platform/win32.h"

using HWND = std::uintptr_t;  // 0 = none

namespace platform {

class KOVAMessageEvent : public QEvent {
 public:
  static QEvent::Type EventType();
  KOVAMessageEvent(UINT message, WPARAM wParam, LPARAM lParam)
      : QEvent(EventType()), message(message), wParam(wParam), lParam(lParam) {}
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;  // set by the handler for SendMessage
};

// Registers an object as a window; unregistered automatically when destroyed.
HWND RegisterWindow(QObject* object);
void UnregisterWindow(HWND window);
QObject* WindowObject(HWND window);  // only on the object's own thread

}  // namespace platform

BOOL IsWindow(HWND window);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
