// Shared pieces of the window and dialog tests: one QApplication on the
// offscreen platform, a window that records the messages posted to it, and
// event pumping until a condition holds. The application object whose log
// the tests read is veska_test::TestApp (support/test_app.h).
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/window.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace veska_ui_test {

inline QApplication* App() {
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // No test reaches beyond loopback: unless a test names its loopback
    // gateway and says otherwise, the computer counts as offline.
    ::setenv("VESKA_ASSUME_CONNECTED", "0", 0);
    auto* a = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return a;
  }();
  return app;
}

// Pumps events until done() or the time-out (generous: the machine is shared).
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::sendPostedEvents();
    QThread::msleep(5);
  }
  return true;
}

// A window that records what is posted to it.
class RecordingWindow : public QObject {
 public:
  RecordingWindow() { hwnd = platform::RegisterWindow(this); }
  struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  bool event(QEvent* e) override {
    if (e->type() != platform::KOVAMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::KOVAMessageEvent*>(e);
    messages.push_back({m->message, m->wParam, m->lParam});
    return true;
  }
  int Count(UINT message) const {
    int n = 0;
    for (const auto& m : messages) n += (m.message == message);
    return n;
  }
  HWND hwnd = 0;
  std::vector<Message> messages;
};

}  // namespace veska_ui_test
