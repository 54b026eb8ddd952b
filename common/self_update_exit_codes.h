// Exit codes of the self-update helper and the updater and of the installer
// they run (Windows codes; platform/exit_status.h carries them across a
// process boundary).
#pragma once

#include "platform/win32.h"

enum : DWORD {
  kSelfUpdateExitSuccess = 0,
  kSelfUpdateExitNoInstructions = 160,           // no instruction file, or it cannot be read or is refused
  kSelfUpdateExitNotOffered = 0x40,              // the package is not the update the signed information offers
  kSelfUpdateExitPackageRefused = 0x41,          // the package's signature or contents are refused
  kSelfUpdateExitRestartRequired = 3010,         // the installer succeeded and asks for a restart
  kSelfUpdateExitStartFailed = 0x80004005,       // a program could not be started
};

// 0 and 3010 are success.
inline bool IsSelfUpdateSuccess(DWORD code) {
  return code == kSelfUpdateExitSuccess || code == kSelfUpdateExitRestartRequired;
}
