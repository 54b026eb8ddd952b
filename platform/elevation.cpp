#include "platform/elevation.h"

#include <cerrno>

#include <unistd.h>

namespace platform {

bool IsAdministrator() { return ::geteuid() == 0; }

CommandLine ElevatedCommandLine(const std::wstring& program, const std::vector<std::wstring>& args,
                                bool administrator) {
  if (administrator) return {program, args};
  CommandLine command{kPkexecProgram, {program}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

ProcessResult RunElevated(const std::wstring& program, const std::vector<std::wstring>& args, bool noElevation) {
  const bool direct = noElevation || IsAdministrator();
  const CommandLine command = ElevatedCommandLine(program, args, direct);
  ProcessResult result = RunProgram(command.program, command.args, std::wstring(), true);
  if (!direct && result.started &&
      (result.exitCode == kPkexecNotAuthorized || result.exitCode == kPkexecDismissed)) {
    result.started = false;
    result.error = EACCES;
  }
  return result;
}

}  // namespace platform
