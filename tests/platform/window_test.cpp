/*
 * Checks window messages carried by Qt events: an object is registered for a handle, and threads
 * post or send to that handle. A post returns at once, while a send from another thread waits
 * until the window's thread has handled it. The main thread therefore has to run its event loop
 * through RunUntil before a worker's message is handled. Every test calls App() first, since the
 * loop needs the application object.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/window.h"

namespace {

// One application object for the whole binary.
QCoreApplication* App() {
  // Static, because QCoreApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "platform_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                               : new QCoreApplication(argc, argv);
  return app;
}

class Receiver : public QObject {
 public:
  std::vector<UINT> messages;
  bool event(QEvent* e) override {
    if (e->type() != platform::KOVAMessageEvent::EventType()) return QObject::event(e);
    auto* m = static_cast<platform::KOVAMessageEvent*>(e);
    messages.push_back(m->message);
    // The weights tell the two parameters apart: 20 and 1 give 41, swapped they would give 22.
    m->result = static_cast<LRESULT>(m->wParam * 2 + m->lParam);
    return true;
  }
};

// Runs the event loop until done() or a generous time-out.
template <class F>
bool RunUntil(F done) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done()) loop.quit();
  });
  poll.start(1);
  QTimer::singleShot(60000, &loop, &QEventLoop::quit);
  loop.exec();
  // Asked again, so a time-out returns false.
  return done();
}

TEST(WindowMessages, PostFromWorkersArrivesInOrderOnTheWindowThread) {
  App();
  Receiver r;
  HWND w = platform::RegisterWindow(&r);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(platform::RegisterWindow(&r), w) << "one handle per object";
  EXPECT_TRUE(IsWindow(w));
  std::thread worker([w] {
    for (UINT m = 0x8001; m <= 0x800B; ++m) PostMessageW(w, m, 0, 0);
  });
  // Joined before the loop runs: a post that waited for its handler would deadlock here.
  worker.join();
  ASSERT_TRUE(RunUntil([&] { return r.messages.size() == 11; }));
  for (UINT i = 0; i < 11; ++i) EXPECT_EQ(r.messages[i], 0x8001 + i);
}

TEST(WindowMessages, SendBlocksUntilHandledAndReturnsTheResult) {
  App();
  Receiver r;
  HWND w = platform::RegisterWindow(&r);
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = SendMessageW(w, 0x8004, 20, 1);
    done = true;
  });
  // The loop must run before the join, as the worker is blocked until its message is handled.
  ASSERT_TRUE(RunUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(result.load(), 41);
  // From the window's own thread the handler runs at once.
  EXPECT_EQ(SendMessageW(w, 0x8005, 3, 0), 6);
  EXPECT_EQ(r.messages.back(), 0x8005u);
}

TEST(WindowMessages, DestroyedWindowsAreNoWindowsAndHandlesAreNotReused) {
  App();
  auto* r = new Receiver;
  HWND w = platform::RegisterWindow(r);
  delete r;
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessageW(w, 0x8001, 0, 0));
  EXPECT_EQ(SendMessageW(w, 0x8001, 0, 0), 0);
  Receiver again;
  HWND w2 = platform::RegisterWindow(&again);
  // The new object may get the memory of the deleted one, but its handle must differ.
  EXPECT_NE(w2, w);
  EXPECT_FALSE(IsWindow(0));
}

TEST(WindowMessages, SenderIsReleasedWhenTheWindowGoesAwayUnhandled) {
  App();
  auto* r = new Receiver;
  HWND w = platform::RegisterWindow(r);
  std::atomic<bool> done{false};
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> sending{false};
  std::thread worker([&] {
    sending = true;
    result = SendMessageW(w, 0x8006, 1, 1);
    done = true;
  });
  while (!sending) std::this_thread::yield();
  // Whether the message is already queued or not yet posted, the sender must
  // come back: a queued message is dropped with its window and releases it.
  delete r;
  // No event loop runs in this test, so the join returns only if the send ends by itself.
  worker.join();
  EXPECT_TRUE(done.load());
  // A handled message would give 1 * 2 + 1 = 3, and -1 would mean that no result was stored.
  EXPECT_EQ(result.load(), 0);
}

}  // namespace
