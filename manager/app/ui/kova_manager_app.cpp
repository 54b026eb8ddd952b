/*
 * Runs the GUI tool as a single instance, from the command line to the exit code. Run either asks
 * a running instance to quit or starts Qt, calls InitInstance, enters the event loop if that
 * succeeded, and calls ExitInstance in both cases. InitInstance must take the instance lock before
 * it creates folders or the window; if it cannot, it explains why or turns to the instance already
 * running. Instances reach each other through messages to the main window's class name.
 */
#include "manager/app/ui/kova_manager_app.h"

#include <QApplication>
#include <QCoreApplication>

#include <new>

#include "common/base/administrator_access.h"
#include "common/mutex_lock.h"
#include "common/package/trust_settings.h"
#include "common/window_class_channel.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/ui/kova_manager_main_window.h"
#include "manager/net/kova_manager_proxy_auth_manager.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"
#include "platform/folders.h"
#include "platform/strformat.h"

// The base class keeps just a raw pointer to the proxy manager, so this object owns it for its
// whole life.
CKOVAManagerApp::CKOVAManagerApp() : m_proxyAuthManager(std::make_unique<CKOVAManagerProxyAuthManager>()) {
  SetProxyAuthManager(m_proxyAuthManager.get());
  CKOVAApp::SetCurrent(this);
}

CKOVAManagerApp::~CKOVAManagerApp() {
  // The window goes before the lock, so that no second process can take the lock while this window
  // still exists.
  m_mainWindow.reset();
  m_pInstanceLock.reset();
  // Another application object may have been made current since; its registration must stay.
  if (CKOVAApp::Current() == this) CKOVAApp::SetCurrent(nullptr);
}

int CKOVAManagerApp::Run(int argc, char** argv) {
  std::vector<std::wstring> parameters;
  for (int i = 1; i < argc; ++i) parameters.push_back(platform::FromUtf8(argv[i]));
  CKOVAManagerCommandLineInfo info;
  ParseCommandLine(parameters, info);

  if (info.m_bQuit) {
    // Nothing else happens in this process: no lock, folder, window or log line.
    QCoreApplication core(argc, argv);
    QuitOtherInstance();
    return 0;
  }

  QApplication app(argc, argv);
  // The tool lives on without an open dialog; the loop is ended by the quit connected in
  // CreateMainWindow.
  QApplication::setQuitOnLastWindowClosed(false);
  const BOOL run = InitInstance(info);
  int exitCode = 0;
  if (run) exitCode = QApplication::exec();
  const int exitResult = ExitInstance();
  // A start that was refused returns ExitInstance's 0, not an error code.
  return run ? exitCode : exitResult;
}

BOOL CKOVAManagerApp::InitInstance(const CKOVAManagerCommandLineInfo& info) {
  // Run deals with this switch before it gets here; the test serves direct callers of
  // InitInstance.
  if (info.m_bQuit) {
    QuitOtherInstance();
    return FALSE;
  }
  try {
    m_pInstanceLock = std::make_unique<CMutexLock>();
  } catch (...) {
    m_pInstanceLock.reset();
    return FALSE;
  }
  if (!m_pInstanceLock->Lock(kInstanceLockTimeoutMs)) {
    // Not installed: no machine data folder for the lock. Say what is
    // missing and how to make it, not that someone else uses the tool.
    const std::string missing = platform::MissingMachineDataFolder();
    // IsOpened separates a lock that could not be opened from one that is held by somebody else.
    // It has to be asked before the reset below, which destroys the lock object.
    if (!m_pInstanceLock->IsOpened() && !missing.empty()) {
      m_pInstanceLock.reset();
      const std::wstring folder = platform::FromUtf8(missing);
      LogError(L"[CKOVAManagerApp::InitInstance]The machine data folder \"%s\" is missing: install the package, or "
               L"make it with scripts/install-machine-data.sh.",
               folder);
      ShowMessageBoxText(nullptr, platform::Format(res::LoadString(IDS_MACHINE_DATA_MISSING).c_str(), folder),
                         kAppTitle, MB_ICONINFORMATION);
      return FALSE;
    }
    // Outside the administrators' group the machine folders are closed:
    // say so (not that someone else uses the tool). The autostart entry
    // starts the tool for every desktop user at each login; there it ends
    // with the log line only.
    const CAdministratorAccess access = CAdministratorAccess::Check();
    if (!m_pInstanceLock->IsOpened() && access.denied) {
      m_pInstanceLock.reset();
      LogError(L"[CKOVAManagerApp::InitInstance]%s.", access.Advice());
      if (!info.m_bResidingOnly) {
        // An empty group name would leave a gap in the advice, so "sudo" stands in for it.
        const std::wstring group = access.group.empty() ? std::wstring(L"sudo") : access.group;
        // The message takes four arguments, user and group twice, so its resource string must keep
        // its placeholders in this order.
        ShowMessageBoxText(nullptr,
                           platform::Format(res::LoadString(IDS_NOT_ADMINISTRATOR).c_str(), access.user, group,
                                            access.user, group),
                           kAppTitle, MB_ICONINFORMATION);
      }
      return FALSE;
    }
    if (!m_pInstanceLock->IsOpened())
      LogError(L"[CKOVAManagerApp::InitInstance]The instance lock cannot be opened (no access to the lock folder, "
               L"or a lock folder or file that is not ours, root's or the administrators' group's).");
    m_pInstanceLock.reset();
    // With RESIDING_ONLY the running instance is still brought to the front, but is not asked to
    // show its dialog.
    ActivateOtherInstance(info.m_bResidingOnly ? FALSE : TRUE);
    return FALSE;
  }
  LogTrustOverridesInUse(L"CKOVAManagerApp::InitInstance");
  CreateUpdatesDirectory();
  // The lock is still held on this failure; Run releases it through ExitInstance.
  if (!CreateMainWindow()) return FALSE;
  // Posted, not called directly, so that InitInstance can return and the event loop start before
  // the dialog is shown.
  if (!info.m_bResidingOnly) PostShowMainDialog(m_mainWindow->GetSafeHwnd());
  return TRUE;
}

int CKOVAManagerApp::ExitInstance() {
  m_mainWindow.reset();
  m_pInstanceLock.reset();  // releases the lock
  return 0;
}

int CKOVAManagerApp::ActivateOtherInstance(BOOL showMainDialog) {
  if (!FindMainWindow()) {
    // The lock is held but no window answers here: a tool in another session.
    return ShowMessageBoxText(nullptr, res::LoadString(IDS_OTHER_USER_RUNNING), kAppTitle, MB_ICONINFORMATION);
  }
  windowclass::SetForeground(kMainWindowClassName);
  if (showMainDialog) windowclass::Post(kMainWindowClassName, WM_KOVAMANAGER_SHOWMAINDIALOG, 0, 0);
  return 0;
}

BOOL CKOVAManagerApp::CreateMainWindow() {
  try {
    m_mainWindow = std::make_unique<CKOVAManagerMainWindow>();
  } catch (...) {
    m_mainWindow.reset();
    return FALSE;
  }
  // Construction and Create can fail separately; either way m_mainWindow is left null.
  if (!m_mainWindow->Create()) {
    m_mainWindow.reset();
    return FALSE;
  }
  // The queued connection delivers quit from the event loop, after the code that emitted the
  // signal has returned. A direct call to quit before exec has started would have no effect.
  QObject::connect(m_mainWindow.get(), &CKOVAManagerMainWindow::destroyed_, qApp, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  return TRUE;
}

void CKOVAManagerApp::PostShowMainDialog(HWND window) {
  // A null handle or one whose window is gone is ignored without an error.
  if (window && IsWindow(window)) PostMessageW(window, WM_KOVAMANAGER_SHOWMAINDIALOG, 0, 0);
}

BOOL CKOVAManagerApp::FindMainWindow() { return windowclass::Find(kMainWindowClassName) ? TRUE : FALSE; }

BOOL CKOVAManagerApp::QuitOtherInstance() {
  // The result is only that of the post; nothing here waits for the other process to end.
  return windowclass::Post(kMainWindowClassName, WM_CLOSE, 0, 0) ? TRUE : FALSE;
}
