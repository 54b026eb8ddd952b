// CWtsAPI: session notifications (lock, unlock, console connect and
// disconnect) for a window, posted as WM_WTSSESSION_CHANGE. Sources:
// - logind on the system bus, this process's session object: the Lock and
//   Unlock signals and the LockedHint property give WTS_SESSION_LOCK /
//   WTS_SESSION_UNLOCK; the Active property (false while another session
//   has the seat) gives WTS_CONSOLE_DISCONNECT / WTS_CONSOLE_CONNECT;
// - org.freedesktop.ScreenSaver's ActiveChanged on the session bus (desktops
//   that lock without telling logind) gives WTS_SESSION_LOCK / UNLOCK.
// Each event is posted once per change of state, whichever source reports
// it first; a session that is already locked or inactive at registration is
// reported then. Without either bus nothing arrives and the session counts
// as connected for the whole run.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/window.h"

class CWtsAPI : public QObject {
  Q_OBJECT
 public:
  // The system bus and the session bus of this process.
  CWtsAPI();
  CWtsAPI(const QDBusConnection& systemBus, const QDBusConnection& sessionBus);
  ~CWtsAPI() override;

  // flags: 0 = this session only (the only form in use). TRUE when some
  // source of notifications is registered.
  virtual BOOL RegisterSessionNotification(HWND window, DWORD flags);
  virtual BOOL UnRegisterSessionNotification(HWND window);

 private slots:
  void OnLock();
  void OnUnlock();
  void OnSessionPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                                  const QStringList& invalidated);
  void OnScreenSaverActiveChanged(bool active);

 private:
  enum class State { Unknown, Yes, No };
  QString FindSessionPath() const;
  bool ConnectSession();
  void DisconnectSession();
  void ReadSessionState();
  void SetLocked(bool locked);
  void SetActive(bool active);

  QDBusConnection m_systemBus;
  QDBusConnection m_sessionBus;
  bool m_defaultBuses = false;  // the system's buses, reached at the first registration
  HWND m_window = 0;
  QString m_sessionPath;
  bool m_screenSaver = false;
  State m_locked = State::Unknown;
  State m_active = State::Unknown;
};
