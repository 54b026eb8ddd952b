// Starting programs and waiting for them (ShellExecuteEx + WaitForSingleObject).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct ProcessResult {
  bool started = false;
  int error = 0;       // errno when not started
  int exitCode = -1;   // exit status, or 128 + signal
};

// Runs program with args (no shell: arguments are passed as they are) and
// waits for it when wait is true.
ProcessResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                         const std::wstring& workingDirectory, bool wait);

// Opens a URL with the desktop's opener (xdg-open); never waits.
bool OpenUrl(const std::wstring& url);

// The textual SID of the current user: "S-1-22-1-<uid>".
std::wstring CurrentUserSid();

// True when the process at the other end of a connected local socket ran as
// the effective user of this process when it connected or listened
// (SO_PEERCRED); false when that cannot be told.
bool SocketPeerIsSameUser(int socketFd);

}  // namespace platform
