// CSelfUpdaterFlow: Renewgate's work and its hidden main window (class
// "TvOnlineUpdateCEManagerSelfUpdaterMainClass", never shown), which owns the
// message boxes and the completion dialog. A second updater finds the window
// through its class channel and brings it to the front.
//
// With VESKA_MESSAGEBOX_LOG set (tests), message boxes are recorded there
// (see common/ui/message_box.h) and the completion dialog is shown,
// recorded as one line "[Dialog 129] caption=... version=..." and closed
// with OK at once.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "common/self_update_command_line_info.h"
#include "common/self_update_info.h"
#include "platform/window.h"

class CWindowClassServer;

class CSelfUpdaterCommandLineInfo : public CSelfUpdateCommandLineInfo {};

class CSelfUpdaterFlow : public QWidget {
  Q_OBJECT
 public:
  CSelfUpdaterFlow();
  ~CSelfUpdaterFlow() override;

  // Makes the window known to a second updater (its class channel).
  virtual bool CreateHiddenWindow();

  // The update: 0 when installed (also after 3010); 160 without a path or
  // with an instruction file that cannot be read or is refused (message 102);
  // the check that refused the package (0x40, 0x41: self_update_exit_codes.h),
  // the installer's code, or 0x80004005 when it could not run (no message).
  virtual DWORD Run(const CSelfUpdaterCommandLineInfo& commandLine);
  // ReadIni (the file is kept) and the checks of every field: 0 or 160.
  virtual DWORD ReadInstructions(const std::wstring& path, CSelfUpdateInfo& info);
  virtual DWORD RunInstaller(const CSelfUpdateInfo& info);
  // The record under HKEY_LOCAL_MACHINE; always 0.
  virtual int RecordInstalledUpdate(const CSelfUpdateInfo& info);
  // The message box of a string id with this window as owner; 2 when the
  // string is empty.
  virtual int ShowMessage(UINT stringId);

 protected:
  // Runs the completion dialog with the version text.
  virtual void ShowCompleteDialog(const std::wstring& version);

 private:
  std::unique_ptr<CWindowClassServer> m_classServer;
};
