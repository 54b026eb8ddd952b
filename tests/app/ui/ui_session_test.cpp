// Session notifications over real D-Bus daemons: one private daemon stands in
// for the system bus, another for the session bus. On them the test plays the
// peers that cannot run here: logind (a manager and one session object with
// LockedHint and Active) and a screensaver. CWtsAPI must turn what they say
// into WM_WTSSESSION_CHANGE events, once per change of state.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/settings.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/wts_api.h"
#include "support/dbus_daemon_process.h"
#include "ui_test_support.h"

using namespace veska_ui_test;

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_3");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// logind as far as CWtsAPI asks it: the session of any process is session 3;
// its properties LockedHint and Active.
class FakeLogind : public QDBusVirtualObject {
 public:
  std::atomic<bool> locked{false};
  std::atomic<bool> active{true};

  QString introspect(const QString&) const override { return QString(); }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    QDBusMessage reply;
    if (m.member() == QLatin1String("GetSessionByPID") || m.member() == QLatin1String("GetSession")) {
      reply = m.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)));
    } else if (m.interface() == kProperties && m.member() == QLatin1String("GetAll")) {
      reply = m.createReply(QVariant(Properties()));
    } else if (m.interface() == kProperties && m.member() == QLatin1String("Get") && m.arguments().size() == 2) {
      reply = m.createReply(
          QVariant::fromValue(QDBusVariant(Properties().value(m.arguments().at(1).toString()))));
    } else {
      reply = m.createErrorReply(QDBusError::UnknownMethod, m.member());
    }
    c.send(reply);
    return true;
  }

 private:
  QVariantMap Properties() const {
    return {{QStringLiteral("LockedHint"), bool(locked)}, {QStringLiteral("Active"), bool(active)}};
  }
};

struct Event {
  WPARAM code;
  bool operator==(const Event& o) const { return code == o.code; }
};

class SessionNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(systemDaemon_.Start());
    ASSERT_TRUE(sessionDaemon_.Start());
    login1Bus_ = Bus(systemDaemon_, "fake-login1");
    screenSaverBus_ = Bus(sessionDaemon_, "fake-screensaver");
    ASSERT_TRUE(login1Bus_.isConnected());
    ASSERT_TRUE(login1Bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &login1_,
                                                 QDBusConnection::SubPath));
    // The peers answer on a thread of their own: CWtsAPI's calls block.
    login1_.moveToThread(&peerThread_);
    peerThread_.start();
    ASSERT_TRUE(login1Bus_.registerService(kLogin1));
    ASSERT_TRUE(screenSaverBus_.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  }
  void TearDown() override {
    wts_.reset();
    login1Bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
    peerThread_.quit();
    peerThread_.wait();
    QDBusConnection::disconnectFromBus(login1Bus_.name());
    QDBusConnection::disconnectFromBus(screenSaverBus_.name());
    QDBusConnection::disconnectFromBus(QStringLiteral("wts-system"));
    QDBusConnection::disconnectFromBus(QStringLiteral("wts-session"));
  }

  QDBusConnection Bus(const veska_test::DbusDaemonProcess& d, const char* name) {
    return QDBusConnection::connectToBus(QString::fromStdString(d.address()), QString::fromLatin1(name));
  }

  bool Register() {
    wts_ = std::make_unique<CWtsAPI>(Bus(systemDaemon_, "wts-system"), Bus(sessionDaemon_, "wts-session"));
    return wts_->RegisterSessionNotification(window_.hwnd, 0);
  }

  // Waits until every signal sent so far has reached CWtsAPI. A signal is
  // only queued by send(): first a call through each peer's connection,
  // answered by its daemon after the signals sent before it, so they were
  // routed; then a call through each of CWtsAPI's connections, which
  // returns after the signals routed to it before.
  void Settle() {
    for (const char* name : {"fake-login1", "fake-screensaver", "wts-system", "wts-session"}) {
      QDBusConnection c(QString::fromLatin1(name));
      if (c.isConnected()) c.interface()->isServiceRegistered(kLogin1);
    }
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
    }
  }

  std::vector<WPARAM> Events() const {
    std::vector<WPARAM> codes;
    for (const auto& m : window_.messages)
      if (m.message == WM_WTSSESSION_CHANGE) codes.push_back(m.wParam);
    return codes;
  }

  void SessionProperties(const QString& interfaceName, const QVariantMap& changed) {
    QDBusMessage s = QDBusMessage::createSignal(kSessionPath, kProperties, QStringLiteral("PropertiesChanged"));
    s << interfaceName << changed << QStringList();
    login1Bus_.send(s);
  }
  void SessionSignal(const char* name) {
    login1Bus_.send(QDBusMessage::createSignal(kSessionPath, kSessionInterface, QString::fromLatin1(name)));
  }
  void ScreenSaverActive(bool active) {
    QDBusMessage s = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                QStringLiteral("org.freedesktop.ScreenSaver"),
                                                QStringLiteral("ActiveChanged"));
    s << active;
    screenSaverBus_.send(s);
  }

  veska_test::TestRoot root_;
  veska_test::DbusDaemonProcess systemDaemon_{root_.path() / "system-bus"};
  veska_test::DbusDaemonProcess sessionDaemon_{root_.path() / "session-bus"};
  QThread peerThread_;
  FakeLogind login1_;
  QDBusConnection login1Bus_{QStringLiteral("none")};
  QDBusConnection screenSaverBus_{QStringLiteral("none")};
  RecordingWindow window_;
  std::unique_ptr<CWtsAPI> wts_;
};

// Each step is one thing a desktop does; the events are what the window gets.
TEST_F(SessionNotificationTest, EveryLockSourceGivesOneEventPerChange) {
  ASSERT_TRUE(Register());
  Settle();
  ASSERT_TRUE(Events().empty());  // unlocked and active at start: nothing to report

  const QVariantMap lockedHint{{QStringLiteral("LockedHint"), true}};
  const QVariantMap unlockedHint{{QStringLiteral("LockedHint"), false}};
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<WPARAM> events;
  } steps[] = {
      {"the screensaver locks", [&] { ScreenSaverActive(true); }, {WTS_SESSION_LOCK}},
      {"logind's Lock while locked", [&] { SessionSignal("Lock"); }, {}},
      {"the screensaver unlocks", [&] { ScreenSaverActive(false); }, {WTS_SESSION_UNLOCK}},
      {"LockedHint turns true", [&] { SessionProperties(kSessionInterface, lockedHint); }, {WTS_SESSION_LOCK}},
      {"LockedHint again", [&] { SessionProperties(kSessionInterface, lockedHint); }, {}},
      {"logind's Unlock", [&] { SessionSignal("Unlock"); }, {WTS_SESSION_UNLOCK}},
      {"another interface's LockedHint",
       [&] { SessionProperties(QStringLiteral("org.freedesktop.login1.User"), lockedHint); }, {}},
      {"the seat goes to another session",
       [&] { SessionProperties(kSessionInterface, {{QStringLiteral("Active"), false}}); },
       {WTS_CONSOLE_DISCONNECT}},
      {"back on the seat, locked",
       [&] {
         SessionProperties(kSessionInterface,
                           {{QStringLiteral("Active"), true}, {QStringLiteral("LockedHint"), true}});
       },
       {WTS_CONSOLE_CONNECT, WTS_SESSION_LOCK}},
      {"LockedHint turns false", [&] { SessionProperties(kSessionInterface, unlockedHint); }, {WTS_SESSION_UNLOCK}},
  };
  std::vector<WPARAM> expected;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    expected.insert(expected.end(), step.events.begin(), step.events.end());
    ASSERT_TRUE(WaitFor([&] { return Events().size() >= expected.size(); }, 20000));
    Settle();
    EXPECT_EQ(Events(), expected);
  }

  // After unregistering nothing more arrives.
  EXPECT_TRUE(wts_->UnRegisterSessionNotification(window_.hwnd));
  ScreenSaverActive(true);
  SessionSignal("Lock");
  SessionProperties(kSessionInterface, lockedHint);
  Settle();
  EXPECT_EQ(Events(), expected);
}

// A session that is already locked or off the seat when the tool starts is
// reported at registration.
TEST_F(SessionNotificationTest, StateAtRegistrationIsReported) {
  struct Case {
    bool locked, active;
    std::vector<WPARAM> events;
  } cases[] = {
      {false, true, {}},
      {true, true, {WTS_SESSION_LOCK}},
      {false, false, {WTS_CONSOLE_DISCONNECT}},
      {true, false, {WTS_CONSOLE_DISCONNECT, WTS_SESSION_LOCK}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "locked " << c.locked << ", active " << c.active);
    window_.messages.clear();
    login1_.locked = c.locked;
    login1_.active = c.active;
    ASSERT_TRUE(Register());
    Settle();
    EXPECT_EQ(Events(), c.events);
    wts_.reset();
  }
}

// Neither bus: nothing is registered and the window keeps its default
// (connected); the screensaver alone is enough to register.
TEST_F(SessionNotificationTest, WithoutLogindTheScreenSaverStillCounts) {
  CWtsAPI none(QDBusConnection(QStringLiteral("no-bus")), QDBusConnection(QStringLiteral("no-bus")));
  EXPECT_FALSE(none.RegisterSessionNotification(window_.hwnd, 0));

  CWtsAPI screenSaverOnly(QDBusConnection(QStringLiteral("no-bus")), Bus(sessionDaemon_, "wts-session"));
  ASSERT_TRUE(screenSaverOnly.RegisterSessionNotification(window_.hwnd, 0));
  ScreenSaverActive(true);
  ASSERT_TRUE(WaitFor([&] { return !Events().empty(); }, 20000));
  EXPECT_EQ(Events(), std::vector<WPARAM>{WTS_SESSION_LOCK});
}

// The real program: started in a session that is already locked, its first
// scheduled check is skipped; when the desktop unlocks, the session counts as
// connected again.
TEST_F(SessionNotificationTest, ProgramInALockedSessionSkipsItsCheckUntilUnlocked) {
  login1_.locked = true;
  WriteRegistryDword(kUpdateKey, 1, kFirstUpdateCheckIntervalValue);
  WriteRegistryDword(kUpdateKey, 1, kUpdateCheckElapseValue);
  const std::filesystem::path root = root_.path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VESKA_TRAY_HOST_LOG", (root / "tray.log").c_str(), 1);
    ::setenv("VESKA_MESSAGEBOX_LOG", (root / "messagebox.log").c_str(), 1);
    ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemDaemon_.address().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionDaemon_.address().c_str(), 1);
    ::unsetenv("XDG_SESSION_ID");
    ::execl(VESKA_MANAGER_BINARY, VESKA_MANAGER_BINARY, "RESIDING_ONLY", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  auto log = [&] {
    std::string text;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root / "user", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".log") continue;
      std::ifstream in(it->path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  };
  auto has = [&](const char* line) { return log().find(line) != std::string::npos; };
  EXPECT_TRUE(WaitFor([&] { return has("[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_SESSION_LOCK."); }));
  EXPECT_TRUE(WaitFor([&] {
    return has("[CKOVAManagerMainWindow::processSearchUpdateInfo]Session is disconnect. Process is skipped.");
  }));
  login1_.locked = false;
  SessionProperties(kSessionInterface, {{QStringLiteral("LockedHint"), false}});
  EXPECT_TRUE(WaitFor([&] { return has("[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_SESSION_UNLOCK."); }));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
