// CSelfUpdateHelperFlow: the work of RenewgateHelper once the management
// tool has ended: run the updater on the instruction file, wait for it and
// tell the administrator when the update failed. It has no window, so its
// message boxes have no owner.
#pragma once

#include <string>

#include "common/self_update_command_line_info.h"
#include "platform/win32.h"

class CSelfUpdateHelperCommandLineInfo : public CSelfUpdateCommandLineInfo {};

class CSelfUpdateHelperFlow {
 public:
  CSelfUpdateHelperFlow() = default;
  virtual ~CSelfUpdateHelperFlow() = default;

  // Runs the updater on the path of the command line; message 102 when there
  // is no path (160) or when the updater reports anything but 0 or 3010.
  // When the updater's code names the check that refused the package, the
  // message says which, and the refusal is recorded for the tool
  // (common/self_update_refusal.h).
  virtual DWORD Run(const CSelfUpdateHelperCommandLineInfo& commandLine);
  // Records that the updater refused the update of the instruction file at
  // path with exitCode: its id and the signed update information it names.
  virtual void RecordRefusal(const std::wstring& path, DWORD exitCode);
  // Starts the updater (as administrator) on path and waits for it: its exit
  // code; 160 without a path; 0x80004005 when it cannot be found or started,
  // or the administrator's authentication was refused.
  virtual DWORD RunUpdater(const std::wstring& path);
  // The message box of a string id; 2 when the string is empty.
  virtual int ShowMessage(UINT stringId);
  // The updater next to the helper's own program file: 1, or 0.
  virtual int GetUpdaterPath(std::wstring& out);

  // Starts the updater without pkexec even when not root (tests in a
  // hermetic root only; see CSelfUpdateHelperApp).
  void SetNoElevation(bool noElevation) { m_noElevation = noElevation; }

 private:
  bool m_noElevation = false;
};
