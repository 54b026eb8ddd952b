// CWtsAPI: session notifications (lock, unlock) for a window. The desktop
// session's Lock and Unlock signals of logind (org.freedesktop.login1 on the
// system bus) arrive as WM_WTSSESSION_CHANGE with WTS_SESSION_LOCK /
// WTS_SESSION_UNLOCK. Without logind nothing arrives and the session counts
// as connected for the whole run.
#pragma once

#include <QObject>
#include <QString>

#include "platform/window.h"

class CWtsAPI : public QObject {
  Q_OBJECT
 public:
  CWtsAPI() = default;
  ~CWtsAPI() override;

  // flags: 0 = this session only (the only form in use). TRUE when registered.
  virtual BOOL RegisterSessionNotification(HWND window, DWORD flags);
  virtual BOOL UnRegisterSessionNotification(HWND window);

 private slots:
  void OnLock();
  void OnUnlock();

 private:
  QString FindSessionPath() const;
  HWND m_window = 0;
  QString m_sessionPath;
};
