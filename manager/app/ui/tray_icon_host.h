// ITrayIconHost: the notification area as the tray window sees it (the
// Shell_NotifyIconW calls): add, modify, delete one icon, show a balloon,
// and report clicks and a host that starts or restarts. Two hosts exist:
// QSystemTrayIcon on a desktop, and a recording host for machines without
// a tray (tests), chosen by CreateTrayIconHost.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/win32.h"

enum : DWORD { ERROR_TIMEOUT = 1460, ERROR_NO_TRAY_HOST = 1168 /* ERROR_NOT_FOUND */ };

class ITrayIconHost : public QObject {
  Q_OBJECT
 public:
  ~ITrayIconHost() override = default;

  // NIM_ADD: TRUE on success; otherwise *error is ERROR_TIMEOUT when no host
  // answers yet but one may still come (the add is retried, and hostRestarted
  // says when one came), any other code when no host can ever exist here.
  virtual BOOL Add(const QIcon& icon, const QString& tip, DWORD* error) = 0;
  // NIM_MODIFY of the icon and tip (also a retry of a timed-out add).
  virtual BOOL Modify(const QIcon& icon, const QString& tip) = 0;
  virtual BOOL SetTip(const QString& tip) = 0;
  virtual BOOL ShowBalloon(const QString& title, const QString& text) = 0;
  virtual BOOL HideBalloon() = 0;
  virtual BOOL Delete() = 0;
  // The menu the host itself shows on a right click (not owned).
  virtual void SetContextMenu(QMenu* menu) = 0;

 signals:
  // lParam of WM_KOVAMANAGER_TASKTRAYNOTIFY: 0x0201, 0x0203, 0x0204, 0x0405.
  void notify(int event);
  // A host started or was re-created ("TaskbarCreated"): every icon is gone
  // and may be added (again).
  void hostRestarted();
};

// VESKA_TRAY_HOST_LOG=<file>: the recording host; otherwise QSystemTrayIcon.
std::unique_ptr<ITrayIconHost> CreateTrayIconHost();

// A host that records every call as one UTF-8 line in a file (or nowhere).
// Used where no tray host can exist: its icon is always added.
class CRecordingTrayIconHost : public ITrayIconHost {
  Q_OBJECT
 public:
  explicit CRecordingTrayIconHost(const QString& logFile = QString());
  BOOL Add(const QIcon& icon, const QString& tip, DWORD* error) override;
  BOOL Modify(const QIcon& icon, const QString& tip) override;
  BOOL SetTip(const QString& tip) override;
  BOOL ShowBalloon(const QString& title, const QString& text) override;
  BOOL HideBalloon() override;
  BOOL Delete() override;
  void SetContextMenu(QMenu* menu) override { m_menu = menu; }

  // Test controls: the next adds fail with this error (0 = succeed), and
  // events as if the user clicked or a host (re)started: a started host
  // answers every add.
  void FailNextAdds(DWORD error, int count) { m_failError = error; m_failCount = count; }
  void Click(int event) { emit notify(event); }
  void Restart() {
    m_added = false;
    m_failCount = 0;
    emit hostRestarted();
  }
  QMenu* contextMenu() const { return m_menu; }

  bool added() const { return m_added; }
  const QString& tip() const { return m_tip; }
  const QString& balloonTitle() const { return m_balloonTitle; }
  const QString& balloonText() const { return m_balloonText; }
  int balloonCount() const { return m_balloonCount; }
  int addCount() const { return m_addCount; }

 private:
  void Record(const QString& what, const QString& text);
  QString m_logFile;
  QPointer<QMenu> m_menu;
  bool m_added = false;
  QString m_tip, m_balloonTitle, m_balloonText;
  int m_balloonCount = 0;
  int m_addCount = 0;
  DWORD m_failError = 0;
  int m_failCount = 0;
};
