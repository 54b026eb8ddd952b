#include "manager/app/wts_api.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <cstdlib>

#include "manager/app/kova_manager_messages.h"

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
}  // namespace

CWtsAPI::~CWtsAPI() { UnRegisterSessionNotification(m_window); }

QString CWtsAPI::FindSessionPath() const {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return QString();
  QDBusInterface manager(kService, kManagerPath, kManagerInterface, bus);
  if (!manager.isValid()) return QString();
  manager.setTimeout(2000);  // start-up must not wait on a slow system bus
  QDBusReply<QDBusObjectPath> reply =
      manager.call(QStringLiteral("GetSessionByPID"), quint32(QCoreApplication::applicationPid()));
  if (reply.isValid()) return reply.value().path();
  const char* id = std::getenv("XDG_SESSION_ID");
  if (id && *id) {
    reply = manager.call(QStringLiteral("GetSession"), QString::fromLocal8Bit(id));
    if (reply.isValid()) return reply.value().path();
  }
  return QString();
}

BOOL CWtsAPI::RegisterSessionNotification(HWND window, DWORD /*flags*/) {
  if (!m_sessionPath.isEmpty()) UnRegisterSessionNotification(m_window);
  m_sessionPath = FindSessionPath();
  if (m_sessionPath.isEmpty()) return FALSE;
  QDBusConnection bus = QDBusConnection::systemBus();
  const bool lock = bus.connect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Lock"), this,
                                SLOT(OnLock()));
  const bool unlock = bus.connect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Unlock"), this,
                                  SLOT(OnUnlock()));
  if (!lock || !unlock) {
    UnRegisterSessionNotification(window);
    return FALSE;
  }
  m_window = window;
  return TRUE;
}

BOOL CWtsAPI::UnRegisterSessionNotification(HWND /*window*/) {
  if (m_sessionPath.isEmpty()) return FALSE;
  QDBusConnection bus = QDBusConnection::systemBus();
  bus.disconnect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Lock"), this, SLOT(OnLock()));
  bus.disconnect(kService, m_sessionPath, kSessionInterface, QStringLiteral("Unlock"), this, SLOT(OnUnlock()));
  m_sessionPath.clear();
  m_window = 0;
  return TRUE;
}

void CWtsAPI::OnLock() { PostMessageW(m_window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0); }

void CWtsAPI::OnUnlock() { PostMessageW(m_window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0); }
