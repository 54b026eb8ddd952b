/*
 * Merges two sources of tray presence into hostAppeared and hostLost. The X11 side reads selection
 * owners from its own socket and hands them to SetX11Owner; the bus side turns service owner
 * changes, the registration signal and a property query into SetStatusNotifierHost. Both setters
 * store the new state before they call hostPresent(), so hostLost is emitted only when neither
 * source has a host left. What is found during construction reaches no listener, so a creator has
 * to ask hostPresent() once for the starting state.
 */
#include "manager/app/ui/tray_host_watcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <functional>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// Upper bound for the blocking property query, which holds up the calling thread.
constexpr int kBusTimeoutMs = 1000;
}  // namespace

// The owner of the system-tray selection of one X screen, on a connection of
// its own so that Qt's connection and event handling stay untouched.
class CTrayHostWatcher::X11Selection {
 public:
  // On any failure Close() leaves m_conn null, and the caller tells by ok(). The owner found here
  // is not reported through onOwner; it is read with owner().
  X11Selection(const QByteArray& display, std::function<void(quint32)> onOwner) : m_onOwner(std::move(onOwner)) {
    int screenNumber = 0;
    m_conn = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error check decides, not a null
    // test.
    if (xcb_connection_has_error(m_conn)) {
      Close();
      return;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_conn, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
      Close();
      return;
    }
    // The server assigns each extension its event numbers at run time; Drain() adds this base to
    // recognise the selection event.
    m_xfixesFirstEvent = xfixes->first_event;
    // XFixes requests are refused until the version is agreed.
    std::free(xcb_xfixes_query_version_reply(
        m_conn, xcb_xfixes_query_version(m_conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves one
    // step and the selection below is _NET_SYSTEM_TRAY_S1.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
      Close();
      return;
    }
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom) {
      Close();
      return;
    }
    m_selection = atom->atom;
    std::free(atom);

    // Events first, then the current owner: no change falls in between.
    xcb_xfixes_select_selection_input(m_conn, screens.data->root, m_selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // A reply with owner 0 is a success and means no tray runs now; only a missing reply is a
    // failure.
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(m_conn, xcb_get_selection_owner(m_conn, m_selection), nullptr);
    if (!owner) {
      Close();
      return;
    }
    // Events queued while waiting for the reply are older than it.
    while (xcb_generic_event_t* old = xcb_poll_for_queued_event(m_conn)) std::free(old);
    m_owner = owner->owner;
    std::free(owner);

    // The notifier wakes the Qt event loop when the X socket has data, so Drain() runs without a
    // thread of its own.
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_conn), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
  }

  ~X11Selection() { Close(); }

  bool ok() const { return m_conn != nullptr; }
  quint32 owner() const { return m_owner; }

 private:
  // Takes events until none is left, because one wake-up can stand for several. Each event is
  // allocated by xcb and freed here, whether it matched or not.
  void Drain() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(m_conn)) {
      // The top bit of response_type only marks events sent by another client, so it is masked off
      // before the comparison.
      if ((ev->response_type & 0x7F) == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(ev);
        if (n->selection == m_selection) {
          // The other two subtypes, window destroyed and client closed, both mean that the
          // selection has no owner any more.
          m_owner = n->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER ? n->owner : 0;
          m_onOwner(m_owner);
        }
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(m_conn)) {
      // The X server went away: no tray can be there any more.
      Close();
      m_owner = 0;
      m_onOwner(0);
    }
  }

  // Can be called repeatedly. The notifier goes first because it watches the descriptor that
  // xcb_disconnect closes.
  void Close() {
    m_notifier.reset();
    if (m_conn) xcb_disconnect(m_conn);
    m_conn = nullptr;
  }

  std::function<void(quint32)> m_onOwner;
  xcb_connection_t* m_conn = nullptr;
  xcb_atom_t m_selection = XCB_NONE;
  uint8_t m_xfixesFirstEvent = 0;
  quint32 m_owner = 0;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

CTrayHostWatcher::CTrayHostWatcher(const QString& x11Display, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
  if (!x11Display.isEmpty()) {
    m_x11 = std::make_unique<X11Selection>(x11Display.toLocal8Bit(), [this](quint32 owner) { SetX11Owner(owner); });
    // A failed connection is dropped, so that canHostAppear() does not count on X11.
    if (m_x11->ok())
      m_x11Owner = m_x11->owner();
    else
      m_x11.reset();
  }
  if (m_bus.isConnected()) {
    // An empty new owner means the service left the bus. A non-empty one is a new or replaced
    // service, whose host state has to be asked for again.
    m_sniWatcher =
        new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_sniWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
              if (newOwner.isEmpty())
                SetStatusNotifierHost(false, false);
              else
                QueryStatusNotifierHost();
            });
    m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                  this, SLOT(OnStatusNotifierHostRegistered()));
    QDBusConnectionInterface* busInterface = m_bus.interface();
    // A service that was already running causes no owner change, so it is asked once. The
    // subscriptions above come first, so a change during the query is still delivered.
    if (busInterface && busInterface->isServiceRegistered(kWatcherService)) QueryStatusNotifierHost();
  }
}

CTrayHostWatcher::~CTrayHostWatcher() {
  if (m_bus.isConnected())
    m_bus.disconnect(kWatcherService, kWatcherPath, kWatcherInterface,
                     QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(OnStatusNotifierHostRegistered()));
}

std::unique_ptr<CTrayHostWatcher> CTrayHostWatcher::ForThisSession(QObject* parent) {
  QString display;
  // On other platforms the display stays empty and no X connection is opened.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) display = qEnvironmentVariable("DISPLAY");
  return std::make_unique<CTrayHostWatcher>(display, QDBusConnection::sessionBus(), parent);
}

bool CTrayHostWatcher::canHostAppear() const { return m_x11 != nullptr || m_bus.isConnected(); }

bool CTrayHostWatcher::x11TrayPresent() const { return m_x11Owner != 0; }

// Moving from one non-zero owner straight to another emits hostAppeared again, since the new tray
// knows none of the old icons. A repeated owner is ignored.
void CTrayHostWatcher::SetX11Owner(quint32 owner) {
  if (owner == m_x11Owner) return;
  m_x11Owner = owner;
  if (owner)
    emit hostAppeared();
  else if (!hostPresent())
    emit hostLost();
}

void CTrayHostWatcher::OnStatusNotifierHostRegistered() { SetStatusNotifierHost(true, true); }

// An error, a timeout or an empty reply counts as no registered host. Properties.Get wraps its
// result in a variant, hence the two-step unpacking.
void CTrayHostWatcher::QueryStatusNotifierHost() {
  QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = m_bus.call(get, QDBus::Block, kBusTimeoutMs);
  bool registered = false;
  if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
    registered = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
  // A new watcher is a restarted host: its items are gone.
  SetStatusNotifierHost(registered, true);
}

// Absent to present emits hostAppeared; present to present does so only when renewed is true.
// Present to absent emits hostLost unless an X11 tray remains, and absent to absent is silent.
void CTrayHostWatcher::SetStatusNotifierHost(bool present, bool renewed) {
  const bool was = m_sniHost;
  m_sniHost = present;
  if (present && (!was || renewed))
    emit hostAppeared();
  else if (!present && was && !hostPresent())
    emit hostLost();
}
