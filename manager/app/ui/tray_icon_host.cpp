/*
 * Implements the notification area twice: through QSystemTrayIcon, driven by the host watcher, and
 * as a recorder that keeps state in memory and logs to a file. CreateTrayIconHost picks one from
 * the environment. In the desktop version the icon object exists only between a successful Add or
 * Modify and the next Delete or host change, and tip and balloon calls return FALSE outside that
 * span. After hostRestarted the listener has to add the icon again.
 */
#include "manager/app/ui/tray_icon_host.h"

#include <QFile>
#include <QSystemTrayIcon>

#include <cstdlib>

#include "manager/app/ui/tray_host_watcher.h"

namespace {

// The desktop's notification area through QSystemTrayIcon. The icon object
// is made only once a host is there (Qt decides between the X11 tray and a
// StatusNotifierItem when it is made, and keeps the answer), and made anew
// whenever a host starts or restarts, which the watcher reports as
// "TaskbarCreated".
class CQtTrayIconHost : public ITrayIconHost {
 public:
  CQtTrayIconHost() : m_watcher(CTrayHostWatcher::ForThisSession()) {
    // The old icon is dropped before the signal, so an Add made by a listener builds a fresh
    // object for the new host.
    connect(m_watcher.get(), &CTrayHostWatcher::hostAppeared, this, [this] {
      m_icon.reset();
      emit hostRestarted();
    });
    // The host's windows are gone with it; a new host gets a new icon.
    connect(m_watcher.get(), &CTrayHostWatcher::hostLost, this, [this] { m_icon.reset(); });
  }

  BOOL Add(const QIcon& icon, const QString& tip, DWORD* error) override {
    if (!m_watcher->hostPresent() || !QSystemTrayIcon::isSystemTrayAvailable()) {
      // ERROR_TIMEOUT tells the caller that retrying makes sense, the other code that it does not.
      if (error) *error = m_watcher->canHostAppear() ? ERROR_TIMEOUT : ERROR_NO_TRAY_HOST;
      return FALSE;
    }
    Show(icon, tip);
    return TRUE;
  }
  BOOL Modify(const QIcon& icon, const QString& tip) override {
    // Goes through Show() like Add, so it also creates the icon when there is none yet.
    if (!m_watcher->hostPresent() || !QSystemTrayIcon::isSystemTrayAvailable()) return FALSE;
    Show(icon, tip);
    return TRUE;
  }
  BOOL SetTip(const QString& tip) override {
    if (!m_icon) return FALSE;
    m_icon->setToolTip(tip);
    return TRUE;
  }
  BOOL ShowBalloon(const QString& title, const QString& text) override {
    if (!m_icon) return FALSE;
    m_icon->showMessage(title, text, QSystemTrayIcon::Information);
    return TRUE;
  }
  BOOL HideBalloon() override {
    if (!m_icon) return FALSE;
    // QSystemTrayIcon has no call to hide a message, so an empty one with a timeout of 1 ms takes
    // its place.
    m_icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
    return TRUE;
  }
  BOOL Delete() override {
    m_icon.reset();
    return TRUE;
  }
  void SetContextMenu(QMenu* menu) override {
    // Kept so that a menu set before the first Add, or before a host restart, is attached when
    // Show() makes the next icon.
    m_menu = menu;
    if (m_icon) m_icon->setContextMenu(menu);
  }

 private:
  void Show(const QIcon& icon, const QString& tip) {
    if (!m_icon) {
      m_icon = std::make_unique<QSystemTrayIcon>();
      connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
          case QSystemTrayIcon::Trigger: emit notify(0x0201); break;
          case QSystemTrayIcon::DoubleClick: emit notify(0x0203); break;
          case QSystemTrayIcon::Context: emit notify(0x0204); break;
          // Other reasons, such as a middle click, are not passed on.
          default: break;
        }
      });
      connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] { emit notify(0x0405); });
      if (m_menu) m_icon->setContextMenu(m_menu);
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(tip);
    m_icon->show();
  }

  std::unique_ptr<CTrayHostWatcher> m_watcher;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  QPointer<QMenu> m_menu;
};

}  // namespace

std::unique_ptr<ITrayIconHost> CreateTrayIconHost() {
  const char* log = std::getenv("VESKA_TRAY_HOST_LOG");
  // A variable that is set but empty counts as unset.
  if (log && *log) return std::make_unique<CRecordingTrayIconHost>(QString::fromLocal8Bit(log));
  return std::make_unique<CQtTrayIconHost>();
}

CRecordingTrayIconHost::CRecordingTrayIconHost(const QString& logFile) : m_logFile(logFile) {}

// Opens and closes the file for every record, so a line can be read as soon as the call returns. A
// file that cannot be opened loses the record silently.
void CRecordingTrayIconHost::Record(const QString& what, const QString& text) {
  if (m_logFile.isEmpty()) return;
  QFile file(m_logFile);
  if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
  QString escaped = text;
  // Backslashes are doubled first; done last, this would also double those just written for line
  // breaks. A tip of two lines, A and B, is logged as A\nB on one line.
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
      .replace(QLatin1Char('\r'), QLatin1String("\\r"))
      .replace(QLatin1Char('\n'), QLatin1String("\\n"));
  file.write((QStringLiteral("[tray] ") + what + QStringLiteral(": ") + escaped + QLatin1Char('\n')).toUtf8());
}

BOOL CRecordingTrayIconHost::Add(const QIcon&, const QString& tip, DWORD* error) {
  // Failed attempts count too: after FailNextAdds(ERROR_TIMEOUT, 2) the third Add succeeds and
  // addCount() is 3.
  ++m_addCount;
  if (m_failCount > 0) {
    --m_failCount;
    if (error) *error = m_failError;
    Record(QStringLiteral("add failed"), QString::number(m_failError));
    return FALSE;
  }
  m_added = true;
  m_tip = tip;
  Record(QStringLiteral("add"), tip);
  return TRUE;
}

BOOL CRecordingTrayIconHost::Modify(const QIcon&, const QString& tip) {
  // Fails while add failures are pending but does not use one up; only Add() or Restart() lowers
  // the count.
  if (m_failCount > 0) return FALSE;
  m_added = true;
  m_tip = tip;
  Record(QStringLiteral("modify"), tip);
  return TRUE;
}

BOOL CRecordingTrayIconHost::SetTip(const QString& tip) {
  if (!m_added) return FALSE;
  m_tip = tip;
  Record(QStringLiteral("tip"), tip);
  return TRUE;
}

BOOL CRecordingTrayIconHost::ShowBalloon(const QString& title, const QString& text) {
  if (!m_added) return FALSE;
  m_balloonTitle = title;
  m_balloonText = text;
  ++m_balloonCount;
  Record(QStringLiteral("balloon"), title + QStringLiteral(" | ") + text);
  return TRUE;
}

// Writes no record and keeps the last balloon text and count readable.
BOOL CRecordingTrayIconHost::HideBalloon() { return m_added ? TRUE : FALSE; }

BOOL CRecordingTrayIconHost::Delete() {
  m_added = false;
  Record(QStringLiteral("delete"), QString());
  return TRUE;
}
