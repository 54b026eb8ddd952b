// Administrator rights for a program that needs them (the stand-in for a
// "requireAdministrator" manifest). Root starts the program directly; any
// other user asks polkit through pkexec, whose action for the program is
// installed with it and asks for an administrator's authentication. A
// refusal, a dismissed authentication dialog or a missing pkexec counts as
// "the program could not be started".
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

// True when the process runs with the rights of root.
bool IsAdministrator();

// The program that pkexec is (looked up in PATH).
inline constexpr const wchar_t* kPkexecProgram = L"pkexec";
// pkexec's exit statuses when it did not run the program: not authorised or
// an error (127), authentication dismissed (126).
inline constexpr int kPkexecNotAuthorized = 127;
inline constexpr int kPkexecDismissed = 126;

struct CommandLine {
  std::wstring program;
  std::vector<std::wstring> args;
};

// The command that runs program (an absolute path) with args as administrator:
// the program itself when administrator is true, else pkexec with the
// program and its arguments.
CommandLine ElevatedCommandLine(const std::wstring& program, const std::vector<std::wstring>& args,
                                bool administrator);

// Runs a command and waits for it. With viaPkexec (the command is pkexec's),
// pkexec's own refusals (126, 127) give "not started" with error EACCES.
ProcessResult RunElevatedCommand(const CommandLine& command, bool viaPkexec);

// Runs ElevatedCommandLine(program, args, IsAdministrator() or noElevation)
// with RunElevatedCommand.
ProcessResult RunElevated(const std::wstring& program, const std::vector<std::wstring>& args, bool noElevation = false);

}  // namespace platform
