// CKOVAManagerMainWindow: the program's hidden top-level window: the check
// timer, the background search thread into the update-information cache,
// session lock and unlock, the tray window, and the dialogs before the main
// dialog. The rules of a check (schedules, cache freshness, what to do
// before the main dialog, the books after a search) are the controller's
// (CUpdateCheckController); this window applies them. Never shown.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "manager/app/ui/kova_manager_tasktray_icon_window.h"
#include "manager/app/wts_api.h"
#include "manager/search/update_check_controller.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/window.h"

class CSearchAppUpdateInfoThread;
class CWindowClassServer;
class CWindowWorkerObserver;

inline constexpr const wchar_t* kMainWindowClassName = L"TvOnlineUpdateCEManagerMainClass";
inline constexpr const wchar_t* kMainWindowTitle = L"TvOnlineUpdateCEManagerMain";

class CKOVAManagerMainWindow : public QWidget {
  Q_OBJECT
 public:
  // trayHost: the notification area for the tray window; null takes CreateTrayIconHost().
  explicit CKOVAManagerMainWindow(std::unique_ptr<ITrayIconHost> trayHost = nullptr);
  ~CKOVAManagerMainWindow() override;

  virtual BOOL Create();
  virtual void createTasktrayIcon();
  virtual void setMainDialogOpened(BOOL flag) { m_checks.setMainDialogOpened(flag); }
  virtual BOOL isMainDialogOpened() const { return m_checks.isMainDialogOpened(); }
  virtual void setSearching(BOOL flag) { m_checks.setSearching(flag); }
  virtual BOOL isSearching() const { return m_checks.isSearching(); }
  virtual int processShowMainDialog();
  virtual int updateSelf();
  virtual void stopCheckTimer();
  virtual int startCheckTimer();
  virtual UINT getUpdateCheckElapse() const;
  virtual int processSearchUpdateInfo();
  virtual DWORD getUpdateInfoLimit() const;
  virtual BOOL isUpdateInfoCacheAvailable() const;
  virtual void setSessionConnected(BOOL flag) { m_checks.setSessionConnected(flag); }
  virtual BOOL isSessionConnected() const { return m_checks.isSessionConnected(); }
  virtual BOOL isPastEstimatedTime();
  virtual void setNextEstimatedTime(CheckScheduleKind kind);

  // What runs the main dialog on the chosen update information (modally,
  // with the window as parent). The program sets it before the first
  // window exists; without one the choice is only logged.
  using MainDialogRunner = std::function<void(QWidget* parent, CUpdateInfoManager& manager, BOOL informationAvailable)>;
  static void SetMainDialogRunner(MainDialogRunner runner);

  // The window handle (0 before Create and after destruction).
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The application's main window: the one created last and not yet closed
  // (null when none). Dialogs shown without an owner take it as theirs.
  static CKOVAManagerMainWindow* GetAppMainWindow();
  CKOVAManagerTasktrayIconWindow& trayWindow() { return m_trayWindow; }
  CUpdateInfoManager& updateInfoCache() { return m_updateInfoCache; }
  CUpdateCheckController& checks() { return m_checks; }

 signals:
  // The window was destroyed (after WM_CLOSE): the program ends.
  void destroyed_();

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

  virtual LRESULT OnKOVAManagerPostError(bool withCode, WPARAM code);
  virtual LRESULT OnSearchProgress(WPARAM total, LPARAM processed);
  virtual LRESULT OnStartSearchUpdateInfo();
  virtual LRESULT OnWtsSessionChange(WPARAM event);
  virtual void OnClose();
  virtual void OnDestroy();
  // The program's check of its own integrity before a search or the main dialog.
  virtual BOOL checkIntegrity();
  // Runs the main dialog on the chosen update information.
  virtual void runMainDialog(CUpdateInfoManager& manager, BOOL informationAvailable);

 private:
  void DeleteSearchThread(bool cancelFirst);

  void showTrayCounts(const CUpdateCheckController::TrayCounts& counts);

  HWND m_hWnd = 0;
  CKOVAManagerTasktrayIconWindow m_trayWindow;
  CSearchAppUpdateInfoThread* m_pSearchAppUpdateInfoThread = nullptr;
  std::unique_ptr<CWindowWorkerObserver> m_searchObserver;  // hears m_pSearchAppUpdateInfoThread
  CUpdateInfoManager m_updateInfoCache;
  CUpdateCheckController m_checks{m_updateInfoCache};
  int m_checkTimerId = 0;
  CWtsAPI m_wtsApi;
  CWindowClassServer* m_classServer = nullptr;
};
