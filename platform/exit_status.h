// Windows exit codes and POSIX exit statuses. A process here ends with an
// 8-bit status, so a Windows code travels as its low byte. The one code
// above 255 that the programs compare, 3010 (the installer succeeded and
// asks for a restart), is read back from its low byte 194.
#pragma once

#include "platform/win32.h"

namespace platform {

inline constexpr DWORD kExitCodeRestartRequired = 3010;

// The status a program ends with for a Windows exit code.
inline int ExitStatusForCode(DWORD code) { return static_cast<int>(code & 0xFF); }

// The Windows exit code a status of another program stands for.
inline DWORD ExitCodeForStatus(int status) {
  if (status == ExitStatusForCode(kExitCodeRestartRequired)) return kExitCodeRestartRequired;
  return static_cast<DWORD>(status);
}

}  // namespace platform
