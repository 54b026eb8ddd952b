/*
 * Keeps the program's notification icon with its tip, menu and balloons, and passes the user's
 * clicks on to the main window. Host signals and menu actions are posted to this object's own
 * handle, arrive in event(), and leave as WM_KOVAMANAGER_SHOWMAINDIALOG or WM_CLOSE for the main
 * window. Create adds the icon first; if the host is not ready, a retry timer goes on trying, and
 * balloons and tip changes reach the host only while m_iconShown is set. A second timer looks for
 * a halt, a due balloon and a changed health state. The tip is rebuilt from remembered state, so
 * each of these can refresh it alone.
 */
#include "manager/app/ui/kova_manager_tasktray_icon_window.h"

#include <QAction>
#include <QMenu>
#include <QTimerEvent>

#include <ctime>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "common/ui/app_icon.h"
#include "manager/app/health_state.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/run_status_store.h"
#include "manager/app/schedule_manager.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/res/string_table.h"
#include "platform/local_time.h"

namespace {

// Limits of the notification area's text fields, terminating zero included.
constexpr std::size_t kTipChars = 128;
constexpr std::size_t kBalloonTextChars = 256;
constexpr std::size_t kBalloonTitleChars = 64;

// Keeps room for the terminating zero: with chars at 128, a text of 200 characters is cut to 127
// and a shorter one stays whole. chars must be at least 1, since 0 - 1 would wrap and cut nothing.
QString Field(const std::wstring& text, std::size_t chars) {
  return QString::fromStdWString(text.substr(0, chars - 1));
}

}  // namespace

CKOVAManagerTasktrayIconWindow::CKOVAManagerTasktrayIconWindow(std::unique_ptr<ITrayIconHost> host)
    : m_host(host ? std::move(host) : CreateTrayIconHost()) {
  // Posted instead of handled inside the host's signal. The handle is read when the signal comes,
  // not when it is connected.
  connect(m_host.get(), &ITrayIconHost::notify, this,
          [this](int ev) { PostMessageW(m_hWnd, WM_KOVAMANAGER_TASKTRAYNOTIFY, 0, ev); });
  connect(m_host.get(), &ITrayIconHost::hostRestarted, this, [this] { OnTaskbarCreated(); });
}

CKOVAManagerTasktrayIconWindow::~CKOVAManagerTasktrayIconWindow() { DestroyWindow(); }

// TRUE does not mean that an icon is visible: the add may still be waiting for a host, or it
// failed for good and closed this window. The handle tells the last case apart.
BOOL CKOVAManagerTasktrayIconWindow::Create(HWND mainWindow) {
  if (!mainWindow || !IsWindow(mainWindow)) return FALSE;
  m_hWnd = platform::RegisterWindow(this);
  if (!m_hWnd) return FALSE;
  m_mainWindow = mainWindow;

  addIcon();
  if (!m_hWnd) return TRUE;  // the add failed and closed this window

  // The menu after the icon: nobody can open it before the event loop runs.
  m_menu = new QMenu;
  QAction* open = m_menu->addAction(QString::fromStdWString(res::kMenuOpenMain));
  open->setObjectName(QString::number(ID_TASKTRAY_OPEN_MAIN));
  QAction* exit = m_menu->addAction(QString::fromStdWString(res::kMenuExit));
  exit->setObjectName(QString::number(ID_TASKTRAY_EXIT));
  connect(open, &QAction::triggered, this, [this] { PostMessageW(m_hWnd, WM_COMMAND, ID_TASKTRAY_OPEN_MAIN, 0); });
  connect(exit, &QAction::triggered, this, [this] { PostMessageW(m_hWnd, WM_COMMAND, ID_TASKTRAY_EXIT, 0); });
  m_host->SetContextMenu(m_menu);
  m_balloonTimerId = startTimer(static_cast<int>(getBalloonCheckElapse()));
  // Run once now, so that an existing problem is in the tip without waiting for the first tick.
  checkHealth();
  return TRUE;
}

// Reached from a failed add, from WM_CLOSE, from the main window and from the destructor. The
// zeroed handle tells Create that addIcon gave up, and makes OnTaskbarCreated ignore a host that
// starts later.
void CKOVAManagerTasktrayIconWindow::DestroyWindow() {
  StopAddRetry();
  if (m_balloonTimerId) {
    killTimer(m_balloonTimerId);
    m_balloonTimerId = 0;
  }
  removeIcon();
  delete m_menu;
  if (m_hWnd) {
    platform::UnregisterWindow(m_hWnd);
    m_hWnd = 0;
  }
}

// The text is stored uncut and even without an icon. addIcon loads it, so an icon that appears
// late starts with the latest tip.
void CKOVAManagerTasktrayIconWindow::setTip(const std::wstring& text) {
  if (m_iconShown) m_host->SetTip(Field(text, kTipChars));
  storeTip(text);
}

// Kind 1 adds the searching line, kind 2 the results, and 0 leaves the title with any warnings.
// With a halt, kind 2 and 3 new modules, the lines are title, halted, 3 modules. The warnings
// stand before the results, so a cut by setTip takes the results first.
void CKOVAManagerTasktrayIconWindow::updateTip(int kind) {
  // Remembered so that checkHalt and checkHealth can rebuild the tip without knowing what the main
  // window last asked for.
  m_tipKind = kind;
  std::wstring text = res::LoadString(IDS_TIP_TITLE);
  if (m_haltSeen) text += L"\r\n" + res::LoadString(IDS_TIP_HALTED);
  if (m_healthProblem == static_cast<int>(EHealthProblem::kLastRunFailed))
    text += L"\r\n" + res::LoadString(IDS_TIP_RUN_FAILED);
  else if (m_healthProblem == static_cast<int>(EHealthProblem::kStale))
    text += L"\r\n" + res::LoadString(IDS_TIP_STALE);
  if (kind == 1) {
    text += L"\r\n" + res::LoadString(IDS_TIP_SEARCHING);
  } else if (kind == 2) {
    if (m_selfUpdateAvailable) text += L"\r\n" + res::LoadString(IDS_SELFUPDATE_AVAILABLE);
    if (m_updateModuleCount != 0)
      text += L"\r\n" + platform::Format(res::LoadString(IDS_NEW_MODULES_FORMAT).c_str(), m_updateModuleCount);
  }
  setTip(text);
}

// Makes one attempt and is called again by the retry timer and by OnTaskbarCreated. It ends with
// the icon shown, with a retry pending, or with this window closed.
void CKOVAManagerTasktrayIconWindow::addIcon() {
  if (m_iconShown) return;
  std::wstring tip;
  loadTip(tip);
  if (tip.empty()) {
    tip = res::LoadString(IDS_TIP_TITLE);
    storeTip(tip);
  }
  const QIcon icon = LoadAppIcon();
  const QString tipField = Field(tip, kTipChars);
  DWORD error = 0;
  if (m_host->Add(icon, tipField, &error)) {
    SetIconShown();
    return;
  }
  // ERROR_TIMEOUT is the one error worth another try.
  if (error != ERROR_TIMEOUT) {
    // No notification area can exist here: this window closes and the
    // program goes on without an icon.
    LogWarn(L"[addIcon]Failed to add the notification icon. error is %d", static_cast<int>(error));
    DestroyWindow();
    return;
  }
  // An add that timed out may have gone through all the same. Modify succeeds only on an existing
  // icon, so success here means that it is there.
  if (m_host->Modify(icon, tipField)) {
    SetIconShown();
    return;
  }
  // No host answers yet (at login the tray often starts after this program)
  // or it is busy: try again every second, and at once when a host starts
  // (OnTaskbarCreated). The thread goes on meanwhile: QUIT, the schedules and
  // a second start are served while the icon waits.
  if (!m_addRetryTimerId) {
    LogInfo(L"[addIcon]The notification area is not ready. error is %d", static_cast<int>(error));
    m_addRetryTimerId = startTimer(1000);
  }
}

void CKOVAManagerTasktrayIconWindow::SetIconShown() {
  m_iconShown = TRUE;
  StopAddRetry();
  LogInfo(L"[addIcon]The notification icon was added.");
}

void CKOVAManagerTasktrayIconWindow::StopAddRetry() {
  if (m_addRetryTimerId) killTimer(m_addRetryTimerId);
  m_addRetryTimerId = 0;
}

void CKOVAManagerTasktrayIconWindow::removeIcon() {
  if (!m_iconShown) return;
  m_host->Delete();
  m_iconShown = FALSE;
}

// The setting is in seconds and startTimer takes milliseconds: 60 becomes 60000.
UINT CKOVAManagerTasktrayIconWindow::getBalloonCheckElapse() const {
  return ReadDwordSetting(kBaloonForUpdateElapse) * 1000;
}

// With scheduled TRUE nothing happens before the planned time; with FALSE that time is ignored.
// Both ways plan the next balloon at the end.
void CKOVAManagerTasktrayIconWindow::displayUpdateInfoOnBaloon(BOOL scheduled) {
  if (scheduled) {
    CDisplayBaloonScheduleManager schedule;
    const int compared = schedule.Compare();
    const LocalTimeFields t = ToLocalTimeFields(schedule.GetTime());
    if (compared < 0) {
      LogInfo(L"[displayUpdateInfoOnBaloon]Next Schedule is %4d/%2d/%2d %2d:%2d:%2d. Not Display Baloon.", t.year,
              t.month, t.day, t.hour, t.minute, t.second);
      return;
    }
    LogInfo(L"[displayUpdateInfoOnBaloon]Next Schedule is %4d/%2d/%2d %2d:%2d:%2d. Display Baloon.", t.year,
            t.month, t.day, t.hour, t.minute, t.second);
  }
  if (m_displayFlag) {
    std::wstring text;
    buildBalloonText(text);
    if (!text.empty()) showBalloon(text);
  } else {
    LogInfo(L"[displayUpdateInfoOnBaloon]Display flag is false.");
  }
  // Planned anew even when the flag was off or there was nothing to tell, so a skipped balloon
  // waits a whole interval instead of coming at the next tick.
  CDisplayBaloonScheduleManager schedule;
  // std::time counts seconds, so the interval is in seconds too: 3600 plans the next balloon one
  // hour from now.
  std::int64_t next = static_cast<std::int64_t>(std::time(nullptr)) + ReadDwordSetting(kBaloonForUpdateInterval);
  schedule.SetTime(&next);
  const LocalTimeFields t = ToLocalTimeFields(schedule.GetTime());
  LogInfo(L"[displayUpdateInfoOnBaloon]Next Baloon schedule is %2d/%2d/%2d %2d:%2d:%2d", t.year, t.month, t.day,
          t.hour, t.minute, t.second);
}

// Without an icon the balloon is dropped, not kept for later.
void CKOVAManagerTasktrayIconWindow::showBalloon(const std::wstring& text) {
  if (!m_iconShown) return;
  m_host->ShowBalloon(Field(res::LoadString(IDS_APP_CAPTION), kBalloonTitleChars), Field(text, kBalloonTextChars));
}

// An empty result means that there is nothing to announce, and the caller then shows no balloon.
// With a self-update and 2 modules the text is the self-update line, the line for 2 modules, an
// empty line and the click hint.
std::wstring& CKOVAManagerTasktrayIconWindow::buildBalloonText(std::wstring& out) const {
  out.clear();
  if (m_updateModuleCount == 0 && !m_selfUpdateAvailable) return out;
  if (m_selfUpdateAvailable) out += res::LoadString(IDS_SELFUPDATE_AVAILABLE) + L"\r\n";
  if (m_updateModuleCount != 0)
    out += platform::Format(res::LoadString(IDS_NEW_MODULES_FORMAT).c_str(), m_updateModuleCount) + L"\r\n";
  out += L"\r\n" + res::LoadString(IDS_BALLOON_CLICK_HERE);
  return out;
}

// Compares with two memories: m_healthProblem decides whether the tip is rebuilt, the value in the
// store whether a balloon is due. The tip can thus change while the balloon still waits for an
// icon.
void CKOVAManagerTasktrayIconWindow::checkHealth() {
  CDistributionTargetManager folders;
  folders.loadTargets(nullptr);
  const int problem = static_cast<int>(CurrentHealthProblem(
      folders.targets(), static_cast<std::int64_t>(std::time(nullptr)), CMonitoringSettings::Read()));
  if (problem != m_healthProblem) {
    m_healthProblem = problem;
    updateTip(m_tipKind);
  }
  // Told once per change, when the icon is there to show it.
  CRunStatusStore store;
  // Leaving before the value is stored keeps the news pending, so a later tick tells it once the
  // icon is shown.
  if (!m_iconShown || store.AnnouncedHealthProblem() == problem) return;
  // Stored before the test for kNone, so a recovery is recorded silently. A failed run, a recovery
  // and another failure therefore give two balloons.
  store.SetAnnouncedHealthProblem(problem);
  LogInfo(L"[checkHealth]The health of the unattended runs changed: %d", problem);
  if (problem == static_cast<int>(EHealthProblem::kNone)) return;
  const UINT line = problem == static_cast<int>(EHealthProblem::kLastRunFailed) ? IDS_BALLOON_RUN_FAILED
                                                                                 : IDS_BALLOON_STALE;
  showBalloon(res::LoadString(line) + L"\r\n\r\n" + res::LoadString(IDS_BALLOON_CLICK_HERE));
}

void CKOVAManagerTasktrayIconWindow::hideBalloon() {
  if (m_iconShown) m_host->HideBalloon();
}

bool CKOVAManagerTasktrayIconWindow::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return QObject::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  switch (m->message) {
    case WM_KOVAMANAGER_TASKTRAYNOTIFY:
      m->result = OnTaskTrayNotify(m->lParam);
      break;
    case WM_COMMAND:
      // WM_COMMAND carries the command id in the low 16 bits of wParam.
      OnCommand(static_cast<UINT>(m->wParam & 0xFFFF));
      break;
    case WM_CLOSE:
      DestroyWindow();
      break;
    default:
      break;
  }
  return true;
}

// Acts only on a change. The start of a halt gives a new tip and a balloon, its end only a new
// tip.
void CKOVAManagerTasktrayIconWindow::checkHalt() {
  const bool halted = CDeliveryRings().IsHalted();
  if (halted == m_haltSeen) return;
  m_haltSeen = halted;
  updateTip(m_tipKind);
  if (halted) showBalloon(res::LoadString(IDS_DISTRIBUTION_HALTED));
}

// The two timers are told apart by id. A retry that succeeds ends its own timer through
// SetIconShown.
void CKOVAManagerTasktrayIconWindow::timerEvent(QTimerEvent* e) {
  if (m_balloonTimerId && e->timerId() == m_balloonTimerId) {
    checkHalt();
    displayUpdateInfoOnBaloon(TRUE);
    checkHealth();
  }
  if (m_addRetryTimerId && e->timerId() == m_addRetryTimerId) addIcon();
}

LRESULT CKOVAManagerTasktrayIconWindow::OnTaskTrayNotify(LPARAM event) {
  switch (static_cast<UINT>(event)) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK:
      // A double click can send this more than once; processShowMainDialog answers a further
      // request by raising the dialog already open.
      if (IsWindow(m_mainWindow)) PostMessageW(m_mainWindow, WM_KOVAMANAGER_SHOWMAINDIALOG, 0, 0);
      break;
    case WM_RBUTTONDOWN:
      // The notification area shows the menu given to it in Create (its own
      // context menu, placed and closed by the host).
      break;
    default:
      break;
  }
  return 0;
}

// Exit closes the main window, which takes this one down with it. If the main window is gone,
// WM_CLOSE goes to this object's own handle and removes just the icon.
void CKOVAManagerTasktrayIconWindow::OnCommand(UINT command) {
  if (command == ID_TASKTRAY_OPEN_MAIN) {
    if (IsWindow(m_mainWindow)) PostMessageW(m_mainWindow, WM_KOVAMANAGER_SHOWMAINDIALOG, 0, 0);
  } else if (command == ID_TASKTRAY_EXIT) {
    PostMessageW(IsWindow(m_mainWindow) ? m_mainWindow : m_hWnd, WM_CLOSE, 0, 0);
  }
}

void CKOVAManagerTasktrayIconWindow::OnTaskbarCreated() {
  if (!m_hWnd) return;
  LogInfo(L"[OnTaskbarCreated]A notification area started.");
  // A newly started host knows nothing of the old icon, so there is nothing to delete. With the
  // flag still set, addIcon would return at once and the icon would stay missing.
  m_iconShown = FALSE;
  addIcon();
}
