// Special folders and the roots of every file the programs keep.
//
// VESKA_ROOT, when set, moves every root below one folder (tests and the demo
// use it so that they are hermetic):
//   user data     $VESKA_ROOT/user/data      else $XDG_DATA_HOME or ~/.local/share
//   user config   $VESKA_ROOT/user/config    else $XDG_CONFIG_HOME or ~/.config
//   machine data  $VESKA_ROOT/machine        else /var/lib
//   runtime       $VESKA_ROOT/run            else $XDG_RUNTIME_DIR or /tmp/veska-<uid>
//   machine locks $VESKA_ROOT/locks          else /var/lib/veska/locks
//
// The machine lock folder sits in the machine data folder that the install
// makes for the administrators' group (root:<group>, 2770), so only members
// of that group can create or hold machine-wide locks (OpenMachineLockFile).
#pragma once

#include <string>

#include "platform/win32.h"

enum : int {
  CSIDL_LOCAL_APPDATA = 0x1C,
  CSIDL_COMMON_APPDATA = 0x23,
};

// SHGetSpecialFolderPathW: fills path (no trailing slash) and returns TRUE.
// Both folders always exist on Windows, so a missing root is created on first
// use whatever create says; FALSE only when it cannot be created (or for an
// unknown csidl).
BOOL SHGetSpecialFolderPathW(std::wstring* path, int csidl, BOOL create);

namespace platform {
std::string UserConfigRoot();
// The user's private runtime folder (made when missing), or empty when it is
// not a folder of the effective user alone (owner, mode without group or
// other access, not a link): nothing private may be put there then.
std::string RuntimeRoot();
// The machine lock folder (not created here; see OpenMachineLockFile).
std::string MachineLockRoot();
// The machine data folder that the install makes and that holds the lock
// folder ("/var/lib/veska"), when it does not exist; empty when it does.
std::string MissingMachineDataFolder();
}  // namespace platform
