// CKOVAManagerTasktrayIconWindow: the hidden window behind the icon in the
// notification area: icon, tool tip, update balloons on their schedule,
// clicks and the two-item menu. Owned and driven by the main window.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "manager/app/ui/tray_icon_host.h"
#include "platform/window.h"

#include <QMenu>

class CKOVAManagerTasktrayIconWindow : public QObject {
  Q_OBJECT
 public:
  // host: the notification area; null takes CreateTrayIconHost().
  explicit CKOVAManagerTasktrayIconWindow(std::unique_ptr<ITrayIconHost> host = nullptr);
  ~CKOVAManagerTasktrayIconWindow() override;

  virtual BOOL Create(HWND mainWindow);
  virtual void setUpdateModuleCount(int count) { m_updateModuleCount = count; }
  virtual int getUpdateModuleCount() const { return m_updateModuleCount; }
  virtual void setSelfUpdateAvailable(BOOL flag) { m_selfUpdateAvailable = flag; }
  virtual BOOL isSelfUpdateAvailable() const { return m_selfUpdateAvailable; }
  virtual void setDisplayFlag(BOOL flag) { m_displayFlag = flag; }
  virtual BOOL getDisplayFlag() const { return m_displayFlag; }
  virtual void showUpdateBalloonNow() { displayUpdateInfoOnBaloon(FALSE); }
  virtual void setTip(const std::wstring& text);
  // 0 plain, 1 searching, 2 the result of a search.
  virtual void updateTip(int kind);
  // Whether deliveries are halted (veskactl halt): when that changed, the
  // tip says so, and a new halt is told once in a balloon. On each tick of
  // the balloon timer.
  virtual void checkHalt();
  virtual HWND getMainWindow() const { return m_mainWindow; }
  virtual void addIcon();
  virtual void removeIcon();
  virtual UINT getBalloonCheckElapse() const;
  virtual void displayUpdateInfoOnBaloon(BOOL scheduled);
  virtual void showBalloon(const std::wstring& text);
  virtual std::wstring& buildBalloonText(std::wstring& out) const;
  virtual void hideBalloon();
  virtual void storeTip(const std::wstring& text) { m_tip = text; }
  // Reads the run status store: a failed last run or a stale supply is told
  // once per change in a balloon, and in the tool tip while it lasts.
  virtual void checkHealth();
  int healthProblem() const { return m_healthProblem; }
  virtual std::wstring& loadTip(std::wstring& out) const { return out = m_tip; }

  // Destroys the window (WM_CLOSE): timer killed, icon removed, handle gone.
  void DestroyWindow();
  HWND GetSafeHwnd() const { return m_hWnd; }
  BOOL IsIconShown() const { return m_iconShown; }
  ITrayIconHost* host() const { return m_host.get(); }
  QMenu* menu() const { return m_menu; }

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  virtual LRESULT OnTaskTrayNotify(LPARAM event);
  virtual void OnCommand(UINT command);
  virtual void OnTaskbarCreated();

 private:
  void SetIconShown();
  void StopAddRetry();
  std::unique_ptr<ITrayIconHost> m_host;
  HWND m_hWnd = 0;
  HWND m_mainWindow = 0;
  BOOL m_iconShown = FALSE;
  int m_updateModuleCount = 0;
  BOOL m_selfUpdateAvailable = FALSE;
  int m_balloonTimerId = 0;
  // The halt of deliveries (veskactl halt): shown in the tip, and once in a
  // balloon when the tool first sees it.
  bool m_haltSeen = false;
  int m_addRetryTimerId = 0;  // while no host has taken the icon yet
  std::wstring m_tip;
  BOOL m_displayFlag = FALSE;
  int m_tipKind = 0;
  int m_healthProblem = 0;  // EHealthProblem
  QPointer<QMenu> m_menu;
};
