/*
 * Runs the update checks of the program and opens its main dialog, all driven by messages and one
 * timer. A timer tick past the planned time starts a worker thread that fills m_updateInfoCache;
 * its reports come back through event() and end in OnSearchProgress or OnKOVAManagerPostError,
 * which remove the thread and tell m_checks the outcome. processShowMainDialog may read the same
 * cache, so it refuses to go on while a search runs. Create must come first, since the other parts
 * work with the handle it registers. WM_CLOSE leads through OnClose to OnDestroy, which zeroes
 * that handle, and messages are dropped from then on.
 */
#include "manager/app/ui/kova_manager_main_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>

#include <new>

#include "common/base/kova_app.h"
#include "common/ui/owner_window.h"
#include "common/window_class_channel.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/window_worker_observer.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/search/ui/search_app_update_info_dialog.h"
#include "manager/selfupdate/ui/kova_manager_self_renewgate.h"

namespace {

// What startCheckTimer returns for a running timer in place of Qt's own id. The real id stays in
// m_checkTimerId, which killTimer and timerEvent need.
constexpr int kCheckTimerNominalId = 1;


// A static inside the function is built on first use, so a runner can be set before any window
// exists. It stays an empty std::function until SetMainDialogRunner fills it, and runMainDialog
// tests for that.
CKOVAManagerMainWindow::MainDialogRunner& MainDialogRunnerSlot() {
  static CKOVAManagerMainWindow::MainDialogRunner runner;
  return runner;
}

// Messages that another process may post to this window by its class.
bool AcceptedFromOutside(UINT message) {
  // The worker's own reports, such as WM_KOVAMANAGER_SEARCHPROGRESS, are left out: they would end
  // a search and delete its thread.
  return message == WM_CLOSE || message == WM_KOVAMANAGER_SHOWMAINDIALOG ||
         message == WM_KOVAMANAGER_STARTSEARCHUPDATEINFO;
}

}  // namespace

CKOVAManagerMainWindow::CKOVAManagerMainWindow(std::unique_ptr<ITrayIconHost> trayHost)
    : QWidget(nullptr), m_trayWindow(std::move(trayHost)) {
  setObjectName(QString::fromStdWString(kMainWindowClassName));
  setWindowTitle(QString::fromStdWString(kMainWindowTitle));
  // Even a stray show() brings nothing on the screen, while the widget can still be the parent of
  // dialogs.
  setAttribute(Qt::WA_DontShowOnScreen);
}

// Also covers a window deleted without WM_CLOSE. The search thread goes first, because it works on
// m_updateInfoCache and holds a pointer to m_searchObserver, both members of this object.
CKOVAManagerMainWindow::~CKOVAManagerMainWindow() {
  DeleteSearchThread(false);
  m_wtsApi.UnRegisterSessionNotification(m_hWnd);
  m_trayWindow.DestroyWindow();
  if (m_hWnd) platform::UnregisterWindow(m_hWnd);
}

// Returns FALSE for a second call or a failed registration. Failing to listen for other starts is
// only logged, and a missing tray icon does not change the result either.
BOOL CKOVAManagerMainWindow::Create() {
  if (m_hWnd) return FALSE;
  m_hWnd = platform::RegisterWindow(this);
  if (!m_hWnd) return FALSE;
  // The class name in this user session, where a second start finds it.
  m_classServer = new CWindowClassServer(kMainWindowClassName, m_hWnd, this);
  // Filter and handler are set before Listen, so that the first message from outside already meets
  // them.
  m_classServer->SetAcceptFilter(AcceptedFromOutside);
  m_classServer->SetForegroundHandler([] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      w->raise();
      w->activateWindow();
    }
  });
  if (!m_classServer->Listen()) {
    LogWarn(L"[CKOVAManagerMainWindow::Create]Failed to listen for other instances.");
  }
  SetAppOwnerWindow(this);  // the owner of dialogs shown without one (GetAppMainWindow)
  createTasktrayIcon();
  // Asking logind and the screensaver waits on both buses: the icon first,
  // then that, as soon as the event loop runs (long before the first check).
  QTimer::singleShot(0, this, [this] { m_wtsApi.RegisterSessionNotification(m_hWnd, 0); });
  startCheckTimer();
  // The timer only ticks; this time decides which tick starts a search.
  setNextEstimatedTime(CheckScheduleKind::kFirst);
  return TRUE;
}

// Does nothing before Create or while the tray window has a handle. A tray window that closed
// itself after a failed add can therefore be created again through this call.
void CKOVAManagerMainWindow::createTasktrayIcon() {
  if (m_hWnd && !m_trayWindow.GetSafeHwnd()) m_trayWindow.Create(m_hWnd);
}

void CKOVAManagerMainWindow::stopCheckTimer() {
  if (m_checkTimerId) {
    killTimer(m_checkTimerId);
    m_checkTimerId = 0;
  }
}

// The old timer is stopped first, so two never run side by side. The interval is read here once: a
// changed one takes effect at the next call.
int CKOVAManagerMainWindow::startCheckTimer() {
  stopCheckTimer();
  m_checkTimerId = startTimer(static_cast<int>(getUpdateCheckElapse()));
  return m_checkTimerId ? kCheckTimerNominalId : 0;
}

UINT CKOVAManagerMainWindow::getUpdateCheckElapse() const { return m_checks.getUpdateCheckElapse(); }

DWORD CKOVAManagerMainWindow::getUpdateInfoLimit() const { return m_checks.getUpdateInfoLimit(); }

BOOL CKOVAManagerMainWindow::isUpdateInfoCacheAvailable() const { return m_checks.isUpdateInfoCacheAvailable(); }

BOOL CKOVAManagerMainWindow::isPastEstimatedTime() { return m_checks.isPastEstimatedTime(); }

void CKOVAManagerMainWindow::setNextEstimatedTime(CheckScheduleKind kind) { m_checks.setNextEstimatedTime(kind); }

void CKOVAManagerMainWindow::showTrayCounts(const CUpdateCheckController::TrayCounts& counts) {
  m_trayWindow.setSelfUpdateAvailable(counts.selfUpdateAvailable);
  m_trayWindow.setUpdateModuleCount(counts.updateModuleCount);
}

// The path is examined anew at each call, so a program file removed while the program runs is
// noticed at the next search or opening of the main dialog.
BOOL CKOVAManagerMainWindow::checkIntegrity() {
  // The program file that runs must still be in place and readable.
  const QFileInfo self(QCoreApplication::applicationFilePath());
  return (self.exists() && self.isFile() && self.isReadable()) ? TRUE : FALSE;
}

// Does nothing without a thread. With cancelFirst the worker is asked to stop before the wait; the
// message handlers pass false because the worker has already reported its end.
void CKOVAManagerMainWindow::DeleteSearchThread(bool cancelFirst) {
  if (!m_pSearchAppUpdateInfoThread) return;
  if (cancelFirst) m_pSearchAppUpdateInfoThread->cancel();
  delete m_pSearchAppUpdateInfoThread;  // waits for its thread to end
  m_pSearchAppUpdateInfoThread = nullptr;
  // Only after the thread is gone, which was given a raw pointer to this observer.
  m_searchObserver.reset();
}

// Starts a background search and returns at once, with 0 in every case; the outcome arrives later
// as a message. Called for a due timer tick and for WM_KOVAMANAGER_STARTSEARCHUPDATEINFO.
int CKOVAManagerMainWindow::processSearchUpdateInfo() {
  if (!checkIntegrity()) {
    LogError(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Integrity check failed. Closing.");
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  // The controller may refuse the start. Nothing has been changed up to here, so leaving needs no
  // clean-up.
  if (m_checks.beginBackgroundSearch() != CUpdateCheckController::SearchStart::kStart) return 0;
  // With the flag off, scheduled balloons do not announce the counts of the previous search while
  // this one runs.
  m_trayWindow.setDisplayFlag(FALSE);
  m_trayWindow.updateTip(1);
  setSearching(TRUE);
  // A thread left from an earlier search must have ended before its pointer is overwritten and the
  // cache it was filling is cleared.
  DeleteSearchThread(true);
  // An exception from new or from the constructor becomes a null pointer, so that the branch below
  // can restore the tray and the searching state.
  try {
    m_pSearchAppUpdateInfoThread = new CSearchAppUpdateInfoThread();
  } catch (...) {
    m_pSearchAppUpdateInfoThread = nullptr;
  }
  if (!m_pSearchAppUpdateInfoThread) {
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]m_pSearchAppUpdateInfoThread is null.");
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]End.");
    // Without a thread nothing will ever clear the searching state: undo it
    // here so that the retry can run and the main dialog stays reachable.
    m_trayWindow.setDisplayFlag(TRUE);
    m_trayWindow.updateTip(0);
    m_checks.backgroundSearchFailed();
    return 0;
  }
  m_searchObserver = std::make_unique<CWindowWorkerObserver>(m_hWnd);
  m_pSearchAppUpdateInfoThread->setObserver(m_searchObserver.get());
  // Cleared before start(), while no worker touches the cache. Observer and cache are both handed
  // over by then, so the worker finds them from its first step.
  m_updateInfoCache.Clear();
  m_pSearchAppUpdateInfoThread->setUpdateInfoManager(&m_updateInfoCache);
  LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Start Thread.");
  m_pSearchAppUpdateInfoThread->start();
  return 0;
}

// The search is complete when processed reaches total. A total of 0 counts as 1, so "0 of 0" is
// not an end. A processed count above the total raises the total: 5 of 3 becomes 5 of 5 and
// finishes.
LRESULT CKOVAManagerMainWindow::OnSearchProgress(WPARAM totalParam, LPARAM processedParam) {
  auto total = static_cast<std::uint32_t>(totalParam);
  const auto processed = static_cast<std::uint32_t>(processedParam);
  if (total == 0) total = 1;
  if (total < processed) total = processed;
  LogInfo(L"[CKOVAManagerMainWindow::OnSearchProgress]Total is %d,search is %d", static_cast<int>(total),
          static_cast<int>(processed));
  if (processed < total) return 0;
  // Waits for the worker to end, so the counts below come from a cache that nobody is still
  // writing.
  DeleteSearchThread(false);
  // The counts go to the tray before updateTip(2), which builds its text from them. The display
  // flag follows before the balloon, because displayUpdateInfoOnBaloon shows nothing while it is
  // off.
  showTrayCounts(m_checks.backgroundSearchSucceeded());
  m_trayWindow.updateTip(2);
  m_trayWindow.setDisplayFlag(TRUE);
  m_trayWindow.showUpdateBalloonNow();
  return 0;
}

// Ends a search that failed (withCode true) or was cancelled (false, code ignored). The cache was
// cleared at the start and may be half filled, so the tray counts go to zero instead of being
// taken from it.
LRESULT CKOVAManagerMainWindow::OnKOVAManagerPostError(bool withCode, WPARAM code) {
  if (withCode) {
    LogInfo(L"[CKOVAManagerMainWindow::OnKOVAManagerPostError] error is %d", static_cast<int>(code));
  } else {
    LogInfo(L"[CKOVAManagerMainWindow::OnKOVAManagerPostError] error.");
  }
  DeleteSearchThread(false);
  m_trayWindow.setUpdateModuleCount(0);
  m_trayWindow.setSelfUpdateAvailable(FALSE);
  m_trayWindow.setDisplayFlag(TRUE);
  m_trayWindow.updateTip(0);
  m_checks.backgroundSearchFailed();
  return 0;
}

LRESULT CKOVAManagerMainWindow::OnStartSearchUpdateInfo() {
  LogInfo(L"[CKOVAManagerMainWindow::OnStartSearchUpdateInfo]Start...");
  processSearchUpdateInfo();
  LogInfo(L"[CKOVAManagerMainWindow::OnStartSearchUpdateInfo]End.");
  return 0;
}

// Lock and console disconnect clear the connected flag, unlock and console connect set it; other
// events leave it alone. processShowMainDialog opens nothing while it is clear.
LRESULT CKOVAManagerMainWindow::OnWtsSessionChange(WPARAM event) {
  switch (static_cast<UINT>(event)) {
    case WTS_CONSOLE_CONNECT:
      LogInfo(L"[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_CONSOLE_CONNECT.");
      setSessionConnected(TRUE);
      break;
    case WTS_CONSOLE_DISCONNECT:
      LogInfo(L"[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_CONSOLE_DISCONNECT.");
      setSessionConnected(FALSE);
      break;
    case WTS_SESSION_LOCK:
      LogInfo(L"[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_SESSION_LOCK.");
      setSessionConnected(FALSE);
      break;
    case WTS_SESSION_UNLOCK:
      LogInfo(L"[CKOVAManagerMainWindow::OnWtsSessionChange]WTS_SESSION_UNLOCK.");
      setSessionConnected(TRUE);
      break;
    default:
      break;
  }
  return 0;
}

// The controller picks the element, or null when the information must be fetched first, and the
// callback does the update. planMainDialog turns the returned number into what happens next.
int CKOVAManagerMainWindow::updateSelf() {
  return m_checks.updateSelf([this](const CUpdateInfoElement* element) {
    CKOVAManagerSelfRenewgate renewgate;
    // The cache's module needs no window; fetching the information does.
    if (!element) renewgate.SetOwnerWindow(m_hWnd);
    return renewgate.UpdateSelf(element);
  });
}

void CKOVAManagerMainWindow::SetMainDialogRunner(MainDialogRunner runner) { MainDialogRunnerSlot() = std::move(runner); }

// The manager is either m_updateInfoCache or a local of processShowMainDialog. The runner must
// therefore be done with the reference when it returns.
void CKOVAManagerMainWindow::runMainDialog(CUpdateInfoManager& manager, BOOL informationAvailable) {
  if (const MainDialogRunner& runner = MainDialogRunnerSlot()) {
    runner(this, manager, informationAvailable);
    return;
  }
  LogWarn(L"[processShowMainDialog] Main dialog is not available in this build. %d update modules, information %d.",
          static_cast<int>(manager.GetCount()), informationAvailable);
}

// Integrity, session, open dialog and running search are tested in this order, and the first that
// objects ends the call. The dialogs shown below run their own event loops, so another
// WM_KOVAMANAGER_SHOWMAINDIALOG can arrive while this call is still active.
int CKOVAManagerMainWindow::processShowMainDialog() {
  if (!checkIntegrity()) {
    LogError(L"[processShowMainDialog]Integrity check failed. Closing.");
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    return 0;
  }
  // Takes the result of a search made in the foreground, which leaves m_updateInfoCache untouched.
  // It lives until the main dialog has closed.
  CUpdateInfoManager localManager;
  if (!isSessionConnected()) {
    LogInfo(L"[CKOVAManagerMainWindow::processShowMainDialog]Session is disconnect. Process is skipped.");
    return 0;
  }
  if (isMainDialogOpened()) {
    if (QWidget* w = QApplication::activeModalWidget()) {
      w->raise();
      w->activateWindow();
    }
    return 0;
  }
  if (isSearching()) {
    ShowMessageBox(IDS_SEARCHING_TRY_LATER, this, MB_ICONINFORMATION);
    return 0;
  }
  // Set before the self-update and its message boxes, so that a repeated request only raises the
  // dialog in front.
  setMainDialogOpened(TRUE);
  m_trayWindow.setDisplayFlag(FALSE);
  m_trayWindow.updateTip(0);

  LogTitle(L"SelfUpdate Process");
  LogBlankLine(TRUE);
  const CUpdateCheckController::MainDialogPlan plan = m_checks.planMainDialog(updateSelf());
  if (plan.quit) {
    LogInfo(L"[processShowMainDialog] SelfUpdateTool is executing... Terminating This Process...");
    // The close is only posted: the steps below still run and restore the tray.
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
  if (plan.showSelfUpdateFailed) ShowMessageBox(IDS_SELFUPDATE_FAILED, this, MB_ICONINFORMATION);

  if (plan.openMainDialog) {
    LogBlankLine(TRUE);
    LogTitle(L"SearchUpdateInfo Process");
    LogBlankLine(TRUE);
    using Information = CUpdateCheckController::MainDialogPlan::Information;
    // With kCache the cache is used and counts as available. With kSearch the local manager is
    // used, available only after IDOK. In the remaining case it stays empty and unavailable. The
    // main dialog runs in all three, even after a failed search.
    CUpdateInfoManager* chosen = &localManager;
    BOOL informationAvailable = FALSE;
    if (plan.information == Information::kCache) {
      chosen = &m_updateInfoCache;
      informationAvailable = TRUE;
    } else if (plan.information == Information::kSearch) {
      CSearchAppUpdateInfoDialog dialog(this);
      dialog.setUpdateInfoManager(&localManager);
      if (dialog.DoModal() == IDOK) {
        informationAvailable = TRUE;
        LogInfo(L"[processShowMainDialog] succeeded Search UpdateInfo.");
      } else {
        if (dialog.getResultMessageId() != 0) ShowMessageBox(dialog.getResultMessageId(), this, MB_ICONINFORMATION);
        informationAvailable = FALSE;
        LogInfo(L"[processShowMainDialog] failed Search UpdateInfo.");
      }
    }
    m_checks.emptyDownloadFolders();
    // Works on the chosen manager itself: when that is the cache, the self-update elements are
    // gone from it for later openings too.
    chosen->RemoveSelfUpdateElements();
    runMainDialog(*chosen, informationAvailable);
  }

  // Reached on each path after the flag was switched off, whether or not the main dialog was
  // opened; otherwise balloons would stay suppressed.
  m_trayWindow.setDisplayFlag(TRUE);
  showTrayCounts(m_checks.mainDialogClosed());
  return 0;
}

// The session notification is ended first because it needs the handle that OnDestroy zeroes.
void CKOVAManagerMainWindow::OnClose() {
  m_wtsApi.UnRegisterSessionNotification(m_hWnd);
  OnDestroy();
}

CKOVAManagerMainWindow* CKOVAManagerMainWindow::GetAppMainWindow() {
  return qobject_cast<CKOVAManagerMainWindow*>(AppOwnerWindow());
}

// The thread is stopped while the handle is still registered, and destroyed_() comes last, so its
// receivers find everything already taken down. The owner window is cleared only if it is still
// this one, as a window created later may have taken its place.
void CKOVAManagerMainWindow::OnDestroy() {
  if (AppOwnerWindow() == this) SetAppOwnerWindow(nullptr);
  DeleteSearchThread(true);
  stopCheckTimer();
  m_trayWindow.DestroyWindow();
  delete m_classServer;
  m_classServer = nullptr;
  if (m_hWnd) {
    platform::UnregisterWindow(m_hWnd);
    m_hWnd = 0;
  }
  emit destroyed_();
}

// Platform messages end here with true, unknown ones included; other events go on to QWidget.
// Handlers leave their answer in m->result.
bool CKOVAManagerMainWindow::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return QWidget::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  // A closed window takes no more messages: what a worker posted while it
  // was being stopped (its cancel, a last error) arrives after the close and
  // must not plan another check.
  if (!m_hWnd) return true;
  switch (m->message) {
    case WM_KOVAMANAGER_POSTERROR:
      m->result = OnKOVAManagerPostError(true, m->wParam);
      break;
    case WM_KOVAMANAGER_SEARCHPROGRESS:
      m->result = OnSearchProgress(m->wParam, m->lParam);
      break;
    case WM_KOVAMANAGER_STARTSEARCHUPDATEINFO:
      m->result = OnStartSearchUpdateInfo();
      break;
    case WM_KOVAMANAGER_THREADCANCELLED:
      m->result = OnKOVAManagerPostError(false, 0);
      break;
    case WM_KOVAMANAGER_SHOWMAINDIALOG:
      processShowMainDialog();
      m->result = 0;
      break;
    case WM_WTSSESSION_CHANGE:
      m->result = OnWtsSessionChange(m->wParam);
      break;
    case WM_CLOSE:
      OnClose();
      break;
    default:
      break;
  }
  return true;
}

// Tests for its own timer first, so that isPastEstimatedTime is asked only on a check tick.
void CKOVAManagerMainWindow::timerEvent(QTimerEvent* e) {
  if (m_checkTimerId && e->timerId() == m_checkTimerId && isPastEstimatedTime()) processSearchUpdateInfo();
}
