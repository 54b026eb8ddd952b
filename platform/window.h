// Window handles and messages between threads and windows.
//
// An HWND is a token for a registered QObject (a window or a dialog). Tokens
// are never reused, so a stale handle is simply "not a window". PostMessage
// is safe from any thread: it delivers a KOVAMessageEvent to the object's
// event loop. SendMessage from a worker thread blocks until the window's
// thread has handled the message and returns its result.
//
// Every synchronous call from a worker to a window (a sent message, or a
// question such as an account dialog run on the window's thread) is a sent
// call: the worker waits until the window's thread has answered it OR the
// window abandons it. A window abandons its pending calls when it closes or
// cancels its worker (AbandonSentCalls), and when it is destroyed; the worker
// then returns at once and the window never waits for a worker that waits
// for the window.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <memory>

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

// What the window's thread sees of a sent call while it answers it.
class SentCall {
 public:
  virtual ~SentCall() = default;
  // True once the caller stopped waiting; the answer is then dropped.
  virtual bool IsAbandoned() const = 0;
  // Runs on the window's thread when the call is abandoned while it is being
  // answered (for example: closes the dialog that answers it). Set it only
  // from the window's thread, inside the answer.
  virtual void OnAbandon(std::function<void()> hook) = 0;
};

// Runs `answer` on the thread of `window` and waits for it. `caller` tags the
// call so that one worker's calls can be abandoned alone (null: untagged).
// TRUE with the answer's result in *result; FALSE when the window is gone or
// the call was abandoned before it was answered. On the window's own thread
// the answer runs at once. The answer must own what it uses (capture by
// value): after an abandon the caller's stack is gone.
BOOL SendCall(HWND window, const void* caller, std::function<LRESULT(SentCall&)> answer, LRESULT* result);

// Ends the calls to `window` from `caller` (every caller when null) that are
// waiting or being answered: their callers return FALSE at once; an answer
// that is running gets its OnAbandon hook (run on the window's thread, at once
// when called there). With LaterCalls::Refused the caller's later calls (to
// any window) fail at once too, until ForgetSentCallCaller: a worker that is
// being stopped cannot start a new wait that nobody would end. Safe from any
// thread.
enum class LaterCalls { Allowed, Refused };
void AbandonSentCalls(HWND window, const void* caller = nullptr, LaterCalls later = LaterCalls::Allowed);
// Drops what is remembered of a caller (its address may be reused).
void ForgetSentCallCaller(const void* caller);

}  // namespace platform

BOOL IsWindow(HWND window);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
