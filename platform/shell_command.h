// Running a command line that an administrator configured, as a job with
// limits: /bin/sh -c with the administrator's own text only (whatever the
// caller adds goes into environment variables, never into the text), in a
// process group of its own that is killed when the time limit passes, with
// its output (stdout and stderr together) kept up to a bound and the rest
// read and dropped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct ShellCommandLimits {
  unsigned timeoutSeconds = 60;
  std::size_t maxOutputBytes = 64 * 1024;
};

struct ShellCommandResult {
  bool started = false;
  int error = 0;            // errno when not started
  int exitCode = -1;        // exit status, or 128 + signal
  bool timedOut = false;    // the group was killed at the limit
  std::string output;       // the first maxOutputBytes of the output
  bool outputCut = false;   // more came and was dropped
};

// Runs "/bin/sh -c commandLine" with this process's environment plus
// extraEnvironment (NAME, value; a name given twice takes the last value),
// stdin from /dev/null, and waits for it within the limits. At the limit
// the whole group gets SIGTERM and, two seconds later, SIGKILL. Whatever
// is left of the group after the command ended is killed too.
ShellCommandResult RunShellCommand(const std::string& commandLine,
                                   const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                                   const ShellCommandLimits& limits);

}  // namespace platform
