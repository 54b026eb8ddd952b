/*
 * Translates session events from logind and the screen saver into WM_WTSSESSION_CHANGE messages
 * for one window. Registering finds the session of this process, subscribes to its signals, then
 * reads its present state through the same handler that later changes use. The sources meet in
 * SetLocked and SetActive, which remember the last state and post only real changes. Either source
 * alone is enough for a registration to succeed. Unregistering undoes the subscriptions and
 * forgets the states.
 */
#include "manager/app/wts_api.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <cstdlib>

#include "manager/app/kova_manager_messages.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLockedHint = QStringLiteral("LockedHint");
const QString kActive = QStringLiteral("Active");
constexpr int kBusTimeoutMs = 2000;  // start-up must not wait on a slow bus
}  // namespace

// The buses are reached when the notification is registered, not when the
// object is made: the tray tool makes it before its icon is shown.
CWtsAPI::CWtsAPI()
    : m_systemBus(QStringLiteral("not-yet-connected")),
      m_sessionBus(QStringLiteral("not-yet-connected")),
      m_defaultBuses(true) {}

CWtsAPI::CWtsAPI(const QDBusConnection& systemBus, const QDBusConnection& sessionBus)
    : m_systemBus(systemBus), m_sessionBus(sessionBus) {}

// The window argument is ignored; whatever is registered is undone, and with nothing registered
// this has no effect on the buses.
CWtsAPI::~CWtsAPI() { UnRegisterSessionNotification(m_window); }

// Returns an empty path when there is no system bus, no logind or no session for this process.
QString CWtsAPI::FindSessionPath() const {
  if (!m_systemBus.isConnected()) return QString();
  QDBusInterface manager(kService, kManagerPath, kManagerInterface, m_systemBus);
  if (!manager.isValid()) return QString();
  manager.setTimeout(kBusTimeoutMs);
  // The cast matters: QtDBus derives the signature from the C++ type, and logind expects an
  // unsigned 32-bit process id, while applicationPid() is 64 bits wide.
  QDBusReply<QDBusObjectPath> reply =
      manager.call(QStringLiteral("GetSessionByPID"), quint32(QCoreApplication::applicationPid()));
  if (reply.isValid()) return reply.value().path();
  // logind may know no session for the process id, for example when the user's service manager
  // started the program; the session id from the environment is tried next.
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) {
    reply = manager.call(QStringLiteral("GetSession"), QString::fromLocal8Bit(id));
    if (reply.isValid()) return reply.value().path();
  }
  return QString();
}

// True only when all three subscriptions were made. After a partial failure m_sessionPath stays
// set, so that DisconnectSession() can remove those that did succeed.
bool CWtsAPI::ConnectSession() {
  m_sessionPath = FindSessionPath();
  if (m_sessionPath.isEmpty()) return false;
  const bool lock =
      m_systemBus.connect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Lock"), this, SLOT(OnLock()));
  const bool unlock = m_systemBus.connect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Unlock"), this,
                                          SLOT(OnUnlock()));
  const bool properties =
      m_systemBus.connect(kService, m_sessionPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                          SLOT(OnSessionPropertiesChanged(QString, QVariantMap, QStringList)));
  return lock && unlock && properties;
}

// Passes the full property set to the change handler as if everything had just changed. Without a
// valid reply both states stay Unknown and the first signal settles them.
void CWtsAPI::ReadSessionState() {
  QDBusMessage getAll =
      QDBusMessage::createMethodCall(kService, m_sessionPath, kPropertiesInterface, QStringLiteral("GetAll"));
  getAll << kSessionInterface;
  const QDBusMessage reply = m_systemBus.call(getAll, QDBus::Block, kBusTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
  const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
  OnSessionPropertiesChanged(kSessionInterface, properties, {});
}

BOOL CWtsAPI::RegisterSessionNotification(HWND window, DWORD /*flags*/) {
  // Registering again replaces the earlier registration; otherwise each signal would be connected
  // twice.
  UnRegisterSessionNotification(m_window);
  // Runs on the first registration only; later ones reuse the same connections.
  if (m_defaultBuses) {
    m_systemBus = QDBusConnection::systemBus();
    m_sessionBus = QDBusConnection::sessionBus();
    m_defaultBuses = false;
  }
  m_window = window;
  // From here on a non-empty m_sessionPath means a complete subscription, which the checks below
  // rely on.
  if (!ConnectSession()) DisconnectSession();
  if (m_sessionBus.isConnected()) {
    // Any sender: GNOME and KDE answer under different names.
    m_screenSaver = m_sessionBus.connect(QString(), kScreenSaverPath, kScreenSaverInterface,
                                         QStringLiteral("ActiveChanged"), this,
                                         SLOT(OnScreenSaverActiveChanged(bool)));
  }
  // Fails only when neither the session nor the screen saver can be followed.
  if (m_sessionPath.isEmpty() && !m_screenSaver) {
    m_window = 0;
    return FALSE;
  }
  // Comes after subscribing, so no change is missed in between, and after m_window is set, because
  // a session that is already locked posts its message from inside this call.
  if (!m_sessionPath.isEmpty()) ReadSessionState();
  return TRUE;
}

// Each disconnect has to repeat the arguments of its connect in ConnectSession() to match. The
// path is cleared last because the calls need it.
void CWtsAPI::DisconnectSession() {
  if (m_sessionPath.isEmpty()) return;
  m_systemBus.disconnect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Lock"), this, SLOT(OnLock()));
  m_systemBus.disconnect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Unlock"), this,
                         SLOT(OnUnlock()));
  m_systemBus.disconnect(kService, m_sessionPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                         SLOT(OnSessionPropertiesChanged(QString, QVariantMap, QStringList)));
  m_sessionPath.clear();
}

BOOL CWtsAPI::UnRegisterSessionNotification(HWND /*window*/) {
  // Taken before the cleanup below clears the two values it depends on.
  const bool wasRegistered = !m_sessionPath.isEmpty() || m_screenSaver;
  DisconnectSession();
  if (m_screenSaver) {
    m_sessionBus.disconnect(QString(), kScreenSaverPath, kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                            SLOT(OnScreenSaverActiveChanged(bool)));
    m_screenSaver = false;
  }
  m_window = 0;
  // Back to Unknown, so that the next registration treats its first reading as a starting state.
  m_locked = m_active = State::Unknown;
  return wasRegistered ? TRUE : FALSE;
}

// One lock can arrive as this signal, as LockedHint and from the screen saver; SetLocked() lets
// only the first through.
void CWtsAPI::OnLock() { SetLocked(true); }

void CWtsAPI::OnUnlock() { SetLocked(false); }

void CWtsAPI::OnSessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                         const QStringList& /*invalidated*/) {
  // PropertiesChanged is shared by all interfaces of the object, so the others are filtered out
  // here.
  if (interfaceName != kSessionInterface) return;
  // Active first: a session that comes back to the seat locked reports both.
  const auto active = changed.constFind(kActive);
  // A property missing from the map has not changed and leaves its state alone.
  if (active != changed.cend() && active->canConvert<bool>()) SetActive(active->toBool());
  const auto locked = changed.constFind(kLockedHint);
  if (locked != changed.cend() && locked->canConvert<bool>()) SetLocked(locked->toBool());
}

// An active screen saver is treated as a locked session.
void CWtsAPI::OnScreenSaverActiveChanged(bool active) { SetLocked(active); }

// Starting from Unknown, the calls false, true, true, false post nothing, a lock, nothing and an
// unlock. A first call with true does post, because the window has to learn that it started
// locked.
void CWtsAPI::SetLocked(bool locked) {
  const State state = locked ? State::Yes : State::No;
  const bool first = m_locked == State::Unknown;
  if (state == m_locked) return;
  m_locked = state;
  // Unlocked is what the window assumes at start: nothing to report then.
  if (first && !locked) return;
  PostMessageW(m_window, WM_WTSSESSION_CHANGE, locked ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK, 0);
}

// Mirrors SetLocked() with active as the silent starting state: a first reading of inactive posts
// WTS_CONSOLE_DISCONNECT, a first reading of active posts nothing.
void CWtsAPI::SetActive(bool active) {
  const State state = active ? State::Yes : State::No;
  const bool first = m_active == State::Unknown;
  if (state == m_active) return;
  m_active = state;
  if (first && active) return;
  PostMessageW(m_window, WM_WTSSESSION_CHANGE, active ? WTS_CONSOLE_CONNECT : WTS_CONSOLE_DISCONNECT, 0);
}
