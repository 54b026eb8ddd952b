/*
 * Builds a command that runs with root's rights and waits for its result. RunElevated decides once
 * between a direct start and pkexec and hands that choice to both steps, so that exit status 126
 * or 127 is turned into "not started" only when pkexec was put in front.
 */
#include "platform/elevation.h"

#include <cerrno>

#include <unistd.h>

namespace platform {

bool IsAdministrator() { return ::geteuid() == 0; }

CommandLine ElevatedCommandLine(const std::wstring& program, const std::vector<std::wstring>& args,
                                bool administrator) {
  if (administrator) return {program, args};
  CommandLine command{kPkexecProgram, {program}};
  // Program /opt/x with arguments a and b becomes pkexec /opt/x a b.
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

ProcessResult RunElevatedCommand(const CommandLine& command, bool viaPkexec) {
  ProcessResult result = RunProgram(command.program, command.args, std::wstring(), true);
  if (viaPkexec && result.started &&
      (result.exitCode == kPkexecNotAuthorized || result.exitCode == kPkexecDismissed)) {
    result.started = false;
    result.error = EACCES;
  }
  return result;
}

ProcessResult RunElevated(const std::wstring& program, const std::vector<std::wstring>& args, bool noElevation) {
  const bool direct = noElevation || IsAdministrator();
  return RunElevatedCommand(ElevatedCommandLine(program, args, direct), !direct);
}

}  // namespace platform
