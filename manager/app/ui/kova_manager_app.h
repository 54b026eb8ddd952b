// CKOVAManagerApp: the application object of VESKAManager. Parses the
// command line, takes the machine-wide single-instance lock (or hands the
// start over to the running tool), creates the hidden main window and runs
// the Qt event loop until the main window is closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "manager/app/kova_manager_app_services.h"
#include "manager/app/kova_manager_command_line_info.h"
#include "platform/window.h"

class CMutexLock;
class CKOVAManagerMainWindow;
class CProxyAuthManager;

class CKOVAManagerApp : public CKOVAManagerAppServices {
 public:
  static constexpr DWORD kInstanceLockTimeoutMs = 3000;
  // The title of the message boxes shown before the window exists (the
  // program has no title string of its own).
  static constexpr const wchar_t* kAppTitle = L"VESKAManager";

  CKOVAManagerApp();
  ~CKOVAManagerApp() override;

  // The whole run: start-up, event loop, exit. Returns the process exit code.
  int Run(int argc, char** argv);

  // Start-up; TRUE to run the event loop. Needs a QApplication when it goes
  // past the command line.
  virtual BOOL InitInstance(const CKOVAManagerCommandLineInfo& info);
  virtual int ExitInstance();

  virtual int ActivateOtherInstance(BOOL showMainDialog);
  virtual BOOL CreateMainWindow();
  virtual void PostShowMainDialog(HWND window);
  // FindWindowW by the main window's class, in this user session.
  virtual BOOL FindMainWindow();
  virtual BOOL QuitOtherInstance();

  CKOVAManagerMainWindow* GetMainWindow() const { return m_mainWindow.get(); }

 private:
  std::unique_ptr<CMutexLock> m_pInstanceLock;
  std::unique_ptr<CKOVAManagerMainWindow> m_mainWindow;
  std::unique_ptr<CProxyAuthManager> m_proxyAuthManager;
};
