// Tray hosts coming and going, on a real X server (Xvfb) and a private
// session bus:
// - a StatusNotifierWatcher (KDE Plasma, GNOME's AppIndicator extension, most
//   Wayland desktops), played by the test: the real tray window with the real
//   QSystemTrayIcon host, started before any watcher, must register its icon
//   once the watcher appears, and again after the watcher restarts;
// - the X11 system-tray selection, owned by the test's own windows: the
//   watcher must report each new owner and the owner's end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "manager/app/ui/kova_manager_tasktray_icon_window.h"
#include "manager/app/ui/tray_host_watcher.h"
#include "support/dbus_daemon_process.h"
#include "support/test_app.h"
#include "support/test_root.h"
#include "support/xvfb_process.h"
#include "app/ui/ui_test_support.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The X server, the bus and the application, made once before the first test
// (not when tests are only listed).
struct Session {
  veska_test::TestRoot root;
  veska_test::XvfbProcess x;
  std::unique_ptr<veska_test::DbusDaemonProcess> bus;
  std::unique_ptr<QApplication> app;
  bool ok = false;
};
Session* g_session = nullptr;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_session = new Session;
    if (!g_session->x.Start()) return;
    g_session->bus = std::make_unique<veska_test::DbusDaemonProcess>(g_session->root.path() / "session-bus");
    if (!g_session->bus->Start()) return;
    ::setenv("DISPLAY", g_session->x.display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", g_session->bus->address().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    static int argc = 1;
    static char name[] = "sni_tray_test";
    static char* argv[] = {name, nullptr};
    g_session->app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    g_session->ok = true;
  }
  void TearDown() override {
    delete g_session;
    g_session = nullptr;
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// A StatusNotifierWatcher with a host registered: it answers the property
// reads and records the items that register with it.
class FakeWatcher : public QDBusVirtualObject {
 public:
  std::atomic<int> registrations{0};

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierHostRegistered\"/>"
        "</interface>");
  }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    const QVariantMap properties{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                 {QStringLiteral("ProtocolVersion"), 0},
                                 {QStringLiteral("RegisteredStatusNotifierItems"), QStringList()}};
    QDBusMessage reply;
    if (m.member() == QLatin1String("Introspect")) {
      reply = m.createReply(QStringLiteral("<node>") + introspect(m.path()) + QStringLiteral("</node>"));
    } else if (m.member() == QLatin1String("RegisterStatusNotifierItem")) {
      ++registrations;
      reply = m.createReply();
    } else if (m.member() == QLatin1String("RegisterStatusNotifierHost")) {
      reply = m.createReply();
    } else if (m.member() == QLatin1String("GetAll")) {
      reply = m.createReply(QVariant(properties));
    } else if (m.member() == QLatin1String("Get") && m.arguments().size() == 2) {
      reply = m.createReply(QVariant::fromValue(QDBusVariant(properties.value(m.arguments().at(1).toString()))));
    } else {
      reply = m.createErrorReply(QDBusError::UnknownMethod, m.member());
    }
    c.send(reply);
    return true;
  }
};

// One run of the watcher: its own connection owning the watcher's name,
// answering on a thread of its own (the tool reads its properties blocking).
class WatcherRun {
 public:
  explicit WatcherRun(const char* connectionName) : name_(QString::fromLatin1(connectionName)) {
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(g_session->bus->address()), name_));
    ok_ = bus_->registerVirtualObject(kWatcherPath, &watcher_) && bus_->registerService(kWatcherService);
    watcher_.moveToThread(&thread_);
    thread_.start();
  }
  ~WatcherRun() {
    bus_->unregisterService(kWatcherService);
    bus_->unregisterObject(kWatcherPath);
    thread_.quit();
    thread_.wait();
    bus_.reset();
    QDBusConnection::disconnectFromBus(name_);
  }
  bool ok() const { return ok_; }
  int registrations() const { return watcher_.registrations; }

 private:
  QString name_;
  QThread thread_;
  FakeWatcher watcher_;
  std::unique_ptr<QDBusConnection> bus_;
  bool ok_ = false;
};

TEST(StatusNotifierTray, IconRegistersWhenTheWatcherAppearsAndAgainAfterItRestarts) {
  if (!g_session || !g_session->ok) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  veska_test::TestApp app;
  veska_ui_test::RecordingWindow main;

  // The tool first: no watcher, no X11 tray. The icon waits.
  CKOVAManagerTasktrayIconWindow tray;
  ASSERT_TRUE(tray.Create(main.hwnd));
  EXPECT_NE(tray.GetSafeHwnd(), HWND(0));
  EXPECT_FALSE(tray.IsIconShown());
  tray.updateTip(1);

  {
    WatcherRun first("watcher-1");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(veska_ui_test::WaitFor([&] { return first.registrations() >= 1; }, 30000));
    EXPECT_TRUE(tray.IsIconShown());
  }
  // The watcher restarts: the icon registers with the new one.
  WatcherRun second("watcher-2");
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return second.registrations() >= 1; }, 30000));
  EXPECT_TRUE(tray.IsIconShown());
  EXPECT_NE(app.LogText().find("[OnTaskbarCreated]A notification area started."), std::string::npos);
  tray.DestroyWindow();
}

// The watcher by itself: a watcher without a registered host is no host;
// the host's arrival and a restart of the watcher are both announced.
TEST(StatusNotifierTray, WatcherReportsHostsComingAndGoing) {
  if (!g_session || !g_session->ok) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  CTrayHostWatcher watcher(QString::fromLocal8Bit(qgetenv("DISPLAY")),
                           QDBusConnection::connectToBus(QString::fromStdString(g_session->bus->address()),
                                                         QStringLiteral("watcher-under-test")));
  int appeared = 0, lost = 0;
  QObject::connect(&watcher, &CTrayHostWatcher::hostAppeared, [&] { ++appeared; });
  QObject::connect(&watcher, &CTrayHostWatcher::hostLost, [&] { ++lost; });
  EXPECT_TRUE(watcher.canHostAppear());
  EXPECT_FALSE(watcher.hostPresent());
  EXPECT_FALSE(watcher.x11TrayPresent());
  {
    WatcherRun run("watcher-3");
    ASSERT_TRUE(veska_ui_test::WaitFor([&] { return appeared == 1; }, 30000));
    EXPECT_TRUE(watcher.statusNotifierHostPresent());
  }
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return lost == 1; }, 30000));
  EXPECT_FALSE(watcher.hostPresent());
  WatcherRun again("watcher-4");
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return appeared == 2; }, 30000));
  QDBusConnection::disconnectFromBus(QStringLiteral("watcher-under-test"));
}

// The X11 side of the watcher on the real X server: the test plays the tray
// by owning the _NET_SYSTEM_TRAY_S<screen> selection with windows of its own.
TEST(X11Tray, WatcherFollowsTheSelectionOwner) {
  if (!g_session || !g_session->ok) GTEST_SKIP() << "no Xvfb or dbus-daemon here";
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  auto newOwner = [&] {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, w, selection, XCB_CURRENT_TIME);
    xcb_flush(c);
    return w;
  };

  CTrayHostWatcher watcher(QString::fromLocal8Bit(qgetenv("DISPLAY")), QDBusConnection(QStringLiteral("no-bus")));
  int appeared = 0, lost = 0;
  QObject::connect(&watcher, &CTrayHostWatcher::hostAppeared, [&] { ++appeared; });
  QObject::connect(&watcher, &CTrayHostWatcher::hostLost, [&] { ++lost; });
  EXPECT_TRUE(watcher.canHostAppear());
  EXPECT_FALSE(watcher.hostPresent());

  const xcb_window_t first = newOwner();  // a tray starts
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return appeared == 1; }, 30000));
  EXPECT_TRUE(watcher.x11TrayPresent());
  const xcb_window_t second = newOwner();  // another tray takes over
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return appeared == 2; }, 30000));
  xcb_destroy_window(c, first);  // the old one's window going is no news
  xcb_destroy_window(c, second);  // the tray ends
  xcb_flush(c);
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return lost == 1; }, 30000));
  EXPECT_EQ(appeared, 2);
  EXPECT_FALSE(watcher.hostPresent());
  newOwner();  // and starts again
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return appeared == 3; }, 30000));
  xcb_disconnect(c);  // a tray whose client dies
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return lost == 2; }, 30000));
}

}  // namespace
