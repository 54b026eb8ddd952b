#include "manager/app/ui/tray_icon_host.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QSystemTrayIcon>

#include <cstdlib>

namespace {

// The desktop's notification area through QSystemTrayIcon. A restart of the
// StatusNotifierWatcher (the tray host of today's desktops) counts as
// "TaskbarCreated".
class CQtTrayIconHost : public ITrayIconHost {
 public:
  CQtTrayIconHost() {
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      switch (reason) {
        case QSystemTrayIcon::Trigger: emit notify(0x0201); break;
        case QSystemTrayIcon::DoubleClick: emit notify(0x0203); break;
        case QSystemTrayIcon::Context: emit notify(0x0204); break;
        default: break;
      }
    });
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, [this] { emit notify(0x0405); });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
      m_watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), bus,
                                          QDBusServiceWatcher::WatchForRegistration, this);
      connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_icon.isVisible()) m_icon.hide();
        emit hostRestarted();
      });
    }
  }

  BOOL Add(const QIcon& icon, const QString& tip, DWORD* error) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
      if (error) *error = ERROR_NO_TRAY_HOST;
      return FALSE;
    }
    m_icon.setIcon(icon);
    m_icon.setToolTip(tip);
    m_icon.show();
    return TRUE;
  }
  BOOL Modify(const QIcon& icon, const QString& tip) override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return FALSE;
    m_icon.setIcon(icon);
    m_icon.setToolTip(tip);
    m_icon.show();
    return TRUE;
  }
  BOOL SetTip(const QString& tip) override {
    m_icon.setToolTip(tip);
    return m_icon.isVisible();
  }
  BOOL ShowBalloon(const QString& title, const QString& text) override {
    if (!m_icon.isVisible()) return FALSE;
    m_icon.showMessage(title, text, QSystemTrayIcon::Information);
    return TRUE;
  }
  BOOL HideBalloon() override {
    if (!m_icon.isVisible()) return FALSE;
    m_icon.showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
    return TRUE;
  }
  BOOL Delete() override {
    m_icon.hide();
    return TRUE;
  }

 private:
  QSystemTrayIcon m_icon;
  QDBusServiceWatcher* m_watcher = nullptr;
};

}  // namespace

std::unique_ptr<ITrayIconHost> CreateTrayIconHost() {
  const char* log = std::getenv("VESKA_TRAY_HOST_LOG");
  if (log && *log) return std::make_unique<CRecordingTrayIconHost>(QString::fromLocal8Bit(log));
  return std::make_unique<CQtTrayIconHost>();
}

CRecordingTrayIconHost::CRecordingTrayIconHost(const QString& logFile) : m_logFile(logFile) {}

void CRecordingTrayIconHost::Record(const QString& what, const QString& text) {
  if (m_logFile.isEmpty()) return;
  QFile file(m_logFile);
  if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
  QString escaped = text;
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
      .replace(QLatin1Char('\r'), QLatin1String("\\r"))
      .replace(QLatin1Char('\n'), QLatin1String("\\n"));
  file.write((QStringLiteral("[tray] ") + what + QStringLiteral(": ") + escaped + QLatin1Char('\n')).toUtf8());
}

BOOL CRecordingTrayIconHost::Add(const QIcon&, const QString& tip, DWORD* error) {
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

BOOL CRecordingTrayIconHost::HideBalloon() { return m_added ? TRUE : FALSE; }

BOOL CRecordingTrayIconHost::Delete() {
  m_added = false;
  Record(QStringLiteral("delete"), QString());
  return TRUE;
}
