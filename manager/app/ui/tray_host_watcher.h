// CTrayHostWatcher: notices notification-area hosts coming and going, so that
// an icon can be added when a host starts after this program and added again
// when the host restarts (what "TaskbarCreated" is on Windows). Two kinds of
// host are followed:
// - the X11 system tray: the owner of the _NET_SYSTEM_TRAY_S<screen>
//   selection, followed through XFixes selection events on a connection of
//   its own (only where the display is X11);
// - the StatusNotifierWatcher on the session bus with a host registered
//   (org.kde.StatusNotifierWatcher, IsStatusNotifierHostRegistered).
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

class QDBusServiceWatcher;

class CTrayHostWatcher : public QObject {
  Q_OBJECT
 public:
  // x11Display: the X display to watch (empty: no X11 tray can appear);
  // bus: the session bus (a disconnected one: no StatusNotifierWatcher).
  CTrayHostWatcher(const QString& x11Display, const QDBusConnection& bus, QObject* parent = nullptr);
  ~CTrayHostWatcher() override;

  // The display and bus of this process: X11 only on Qt's xcb platform.
  static std::unique_ptr<CTrayHostWatcher> ForThisSession(QObject* parent = nullptr);

  // Some host could still appear (an X display or a session bus is there).
  bool canHostAppear() const;
  bool hostPresent() const { return x11TrayPresent() || statusNotifierHostPresent(); }
  bool x11TrayPresent() const;
  bool statusNotifierHostPresent() const { return m_sniHost; }

 signals:
  // A host started, or replaced the previous one: icons must be added again.
  void hostAppeared();
  // The last host went away.
  void hostLost();

 private slots:
  void OnStatusNotifierHostRegistered();

 private:
  class X11Selection;
  void SetX11Owner(quint32 owner);
  void SetStatusNotifierHost(bool present, bool renewed);
  void QueryStatusNotifierHost();

  std::unique_ptr<X11Selection> m_x11;
  QDBusConnection m_bus;
  QDBusServiceWatcher* m_sniWatcher = nullptr;
  quint32 m_x11Owner = 0;
  bool m_sniHost = false;
};
