// The proxy account dialog on real widgets (offscreen), driven by control id.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/base/result_codes.h"
#include "common/ui/common_base_dialog.h"
#include "manager/net/kova_manager_proxy_auth_manager.h"
#include "manager/net/ui/proxy_account_dialog.h"
#include "manager/net/ui/window_worker_observer.h"
#include "platform/registry.h"
#include "support/screenshots.h"
#include "support/test_root.h"

namespace {

QApplication* App() {
  static int argc = 1;
  static char name[] = "proxy_dialog_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

template <class T>
T* Control(CCommonBaseDialog* window, int id) {
  return window ? window->findChild<T*>(QString::number(id)) : nullptr;
}

// Runs step on the user-interface thread as soon as an account dialog is open.
void WhenDialogOpen(std::function<void(CProxyAccountDialog*)> step) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, step] {
    CProxyAccountDialog* d = CProxyAccountDialog::Running();
    if (!d || !d->Window() || !d->Window()->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    step(d);
  });
  timer->start();
}

class ProxyDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    owner_ = std::make_unique<QWidget>();
    window_ = platform::RegisterWindow(owner_.get());
  }
  void TearDown() override { owner_.reset(); }
  veska_test::TestRoot root_;
  std::unique_ptr<QWidget> owner_;  // the window that owns the asking worker
  HWND window_ = 0;
};

TEST_F(ProxyDialogTest, OkIsEnabledOnlyWithBothFieldsAndValuesComeBack) {
  CProxyAccountDialog dialog(0);
  dialog.SetUserName(L"taro");
  dialog.SetRememberPassword(0);
  bool checked = false;
  WhenDialogOpen([&](CProxyAccountDialog* d) {
    CCommonBaseDialog* w = d->Window();
    auto* user = Control<QLineEdit>(w, IDC_PROXY_USERNAME);
    auto* pass = Control<QLineEdit>(w, IDC_PROXY_PASSWORD);
    auto* remember = Control<QCheckBox>(w, IDC_PROXY_REMEMBER);
    auto* ok = Control<QPushButton>(w, IDOK);
    auto* cancel = Control<QPushButton>(w, IDCANCEL);
    ASSERT_TRUE(user && pass && remember && ok && cancel);
    EXPECT_EQ(w->windowTitle(), QString::fromWCharArray(L"TAVRINオンラインアップデート for Norrel 管理ツール"));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(cancel->text(), QString::fromWCharArray(L"キャンセル"));
    EXPECT_EQ(remember->text(), QString::fromWCharArray(L"パスワードを記憶する(&M)"));
    EXPECT_NE(w->findChild<QGroupBox*>(), nullptr);
    EXPECT_EQ(w->findChild<QGroupBox*>()->title(), QString::fromWCharArray(L"Proxyアカウント"));
    bool noteFound = false;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->text() == QString::fromWCharArray(L"※プロキシアカウントの情報については、ご利用のプロバイダやネットワーク\n"
                                                L"管理者へ確認してください。"))
        noteFound = true;
    EXPECT_TRUE(noteFound);
    EXPECT_EQ(user->text(), "taro");
    EXPECT_EQ(user->maxLength(), 255);
    EXPECT_EQ(pass->maxLength(), 255);
    EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(ok->isEnabled());  // password empty
    QTest::keyClicks(pass, "s3cret");
    EXPECT_TRUE(ok->isEnabled());
    user->clear();
    EXPECT_FALSE(ok->isEnabled());  // user name empty
    QTest::mouseClick(ok, Qt::LeftButton);  // a disabled OK does nothing
    EXPECT_NE(CProxyAccountDialog::Running(), nullptr);
    user->insert(QString::fromWCharArray(L"花子"));  // as an input method would
    EXPECT_TRUE(ok->isEnabled());
    remember->setChecked(true);
    EXPECT_TRUE(w->grab().save(
        QString::fromStdString((veska_test::ScreenshotDir() / "proxy_account_dialog.png").string())));
    checked = true;
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(checked);
  std::wstring u, p;
  dialog.GetUserName(u);
  dialog.GetPassword(p);
  EXPECT_EQ(u, L"花子");
  EXPECT_EQ(p, L"s3cret");
  EXPECT_EQ(dialog.GetRememberPassword(), 1);
  EXPECT_EQ(CProxyAccountDialog::Running(), nullptr);
}

// While one account dialog is open, a second request (from the same or from
// another thread) fails at once without a second dialog.
TEST_F(ProxyDialogTest, OnlyOneAccountDialogAtATime) {
  CKOVAManagerProxyAuthManager manager;
  CWindowWorkerObserver observer(window_);
  CWindowWorkerObserver workerObserver(window_);
  std::atomic<int> fromThread{-1};
  int nested = -1;
  WhenDialogOpen([&](CProxyAccountDialog* d) {
    CProxyAccountDialog second(0);
    nested = second.DoModal();
    std::thread worker([&] {
      std::wstring u, p;
      fromThread = manager.AskAccount(&workerObserver, &u, &p);
    });
    // The worker's request reaches this thread's event loop and is refused there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fromThread.load() != -1; }, 60000));
    worker.join();
    QTest::mouseClick(Control<QPushButton>(d->Window(), IDCANCEL), Qt::LeftButton);
  });
  std::wstring u, p;
  EXPECT_EQ(manager.AskAccount(&observer, &u, &p), 29);  // cancelled
  EXPECT_EQ(nested, 2);
  EXPECT_EQ(fromThread.load(), 29);
  EXPECT_EQ(manager.HasAccount(), 0);
  // Nobody to ask: cancelled at once.
  EXPECT_EQ(manager.AskAccount(nullptr, &u, &p), 29);
}

TEST_F(ProxyDialogTest, AWorkerThreadGetsTheAccountFromTheDialog) {
  CKOVAManagerProxyAuthManager manager;
  CWindowWorkerObserver observer(window_);
  std::atomic<bool> done{false};
  int rc = -1;
  std::wstring u, p;
  std::thread worker([&] {
    rc = manager.GetAccount(&observer, &u, &p, 1);
    done = true;
  });
  WhenDialogOpen([&](CProxyAccountDialog* d) {
    CCommonBaseDialog* w = d->Window();
    QTest::keyClicks(Control<QLineEdit>(w, IDC_PROXY_USERNAME), "proxyuser");
    QTest::keyClicks(Control<QLineEdit>(w, IDC_PROXY_PASSWORD), "proxypass");
    Control<QCheckBox>(w, IDC_PROXY_REMEMBER)->setChecked(true);
    QTest::mouseClick(Control<QPushButton>(w, IDOK), Qt::LeftButton);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
  worker.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(u, L"proxyuser");
  EXPECT_EQ(p, L"proxypass");
  // Stored for the next run.
  CKOVAManagerProxyAuthManager next;
  std::wstring u2, p2;
  EXPECT_EQ(next.GetAccount(0, &u2, &p2, 0), 0);
  EXPECT_EQ(u2, L"proxyuser");
  EXPECT_EQ(p2, L"proxypass");
}

// The owner gives up a question while its dialog is open (it stops the worker
// or closes): the worker is answered "cancelled" at once, the dialog closes,
// and the worker's later questions are refused without a dialog.
TEST_F(ProxyDialogTest, AQuestionGivenUpWhileTheDialogIsOpenEndsBothSides) {
  CKOVAManagerProxyAuthManager manager;
  CWindowWorkerObserver observer(window_);
  std::atomic<int> rc{-1};
  std::atomic<int> later{-1};
  std::thread worker([&] {
    std::wstring u, p;
    rc = manager.AskAccount(&observer, &u, &p);
    later = manager.AskAccount(&observer, &u, &p);
  });
  bool closed = false;
  WhenDialogOpen([&](CProxyAccountDialog* d) {
    QPointer<CCommonBaseDialog> w = d->Window();
    observer.abandonQuestions();  // what stopping the worker does
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.load() != -1; }, 60000));
    // This handler runs inside the dialog's own loop: it ends once we return.
    closed = !w || !w->isVisible() || w->result() == IDCANCEL;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return later.load() != -1 && !CProxyAccountDialog::Running(); }, 60000));
  worker.join();
  EXPECT_EQ(rc.load(), kResultCancelled);
  EXPECT_EQ(later.load(), kResultCancelled);
  EXPECT_TRUE(closed);
  EXPECT_EQ(manager.HasAccount(), 0);
}

// A question given up before the window's thread got to it never opens a
// dialog: the window may be busy (joining the worker) when it gives up.
TEST_F(ProxyDialogTest, AQuestionGivenUpBeforeItIsAnsweredShowsNoDialog) {
  CKOVAManagerProxyAuthManager manager;
  CWindowWorkerObserver observer(window_);
  std::atomic<int> rc{-1};
  std::atomic<bool> asking{false};
  std::thread worker([&] {
    std::wstring u, p;
    asking = true;
    rc = manager.AskAccount(&observer, &u, &p);
  });
  // This thread does not run its event loop: the question stays queued.
  while (!asking.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  observer.abandonQuestions();
  worker.join();  // returns: the worker no longer waits for this thread
  EXPECT_EQ(rc.load(), kResultCancelled);
  bool opened = false;
  QTimer watch;  // closes a dialog that should not have opened
  QObject::connect(&watch, &QTimer::timeout, [&] {
    CProxyAccountDialog* d = CProxyAccountDialog::Running();
    if (!d || !d->Window()) return;
    opened = true;
    d->Window()->EndDialog(IDCANCEL);
  });
  watch.start(10);
  QTest::qWait(300);
  EXPECT_FALSE(opened);
}

}  // namespace
