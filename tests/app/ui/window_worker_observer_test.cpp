// The windows' adapter of the worker observer: every report becomes the
// window message it always was (same number, wParam and lParam), posts stop
// with the window, and a sent message waits for the window unless the
// window gives it up.
#include <gtest/gtest.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "common/base/result_codes.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/window_worker_observer.h"
#include "platform/window.h"

namespace {

QApplication* App() {
  static int argc = 1;
  static char name[] = "window_worker_observer_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

using Message = std::tuple<UINT, WPARAM, LPARAM>;

// A window that records what reaches it.
class Recorder : public QObject {
 public:
  std::vector<Message> messages;
  std::function<void()> onMessage;
  bool event(QEvent* e) override {
    if (e->type() != platform::KOVAMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::KOVAMessageEvent*>(e);
    messages.emplace_back(m->message, m->wParam, m->lParam);
    if (onMessage) onMessage();
    return true;
  }
};

TEST(WindowWorkerObserver, EachReportIsTheMessageItStandsFor) {
  App();
  Recorder window;
  const HWND hwnd = platform::RegisterWindow(&window);
  CWindowWorkerObserver observer(hwnd);
  std::thread worker([&] {
    observer.onSearchProgress(4, 1);
    observer.onDownloadProgress(1000, 250);
    observer.onStepStarted(3);
    observer.onStepFinished(3, 17);
    observer.onFailed(35);
    observer.onDone();
    observer.onCancelled();
  });
  worker.join();
  QCoreApplication::sendPostedEvents();
  const std::vector<Message> expected = {
      {WM_KOVAMANAGER_SEARCHPROGRESS, 4, 1},   {WM_KOVAMANAGER_DOWNLOADPROGRESS, 1000, 250},
      {WM_KOVAMANAGER_STEPSTARTED, 3, 0},      {WM_KOVAMANAGER_STEPFINISHED, 3, 17},
      {WM_KOVAMANAGER_POSTERROR, 35, 0},       {WM_COMMAND, IDOK, 0},
      {WM_KOVAMANAGER_THREADCANCELLED, 0, 0},
  };
  EXPECT_EQ(window.messages, expected);

  // The window is gone: nothing is posted, and a sent message does not wait.
  platform::UnregisterWindow(hwnd);
  window.messages.clear();
  int sent = -1;
  std::thread late([&] {
    observer.onStepStarted(1);
    sent = observer.waitStepFinished(1, 35);
  });
  late.join();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.messages.empty());
  EXPECT_EQ(sent, kResultCancelled);
}

TEST(WindowWorkerObserver, SentMessagesWaitForTheWindowUnlessItGivesThemUp) {
  App();
  Recorder window;
  const HWND hwnd = platform::RegisterWindow(&window);
  CWindowWorkerObserver observer(hwnd);

  // Answered: the worker goes on only after the window handled the message.
  std::atomic<int> result{-1};
  std::thread worker([&] { result = observer.waitClientModuleUntrusted(); });
  while (window.messages.empty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(result.load(), kResultSuccess);
  EXPECT_EQ(window.messages.back(), Message(WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED, 0, 0));

  // Given up while the window does not run its loop (it is joining the worker).
  window.messages.clear();
  std::atomic<bool> asking{false};
  std::thread stopped([&] {
    asking = true;
    result = observer.waitFileUntrusted();
  });
  while (!asking.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  observer.abandonQuestions();
  stopped.join();
  EXPECT_EQ(result.load(), kResultCancelled);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window.messages.empty()) << "a message given up is not handled later";
  platform::UnregisterWindow(hwnd);
}

}  // namespace
