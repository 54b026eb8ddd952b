/*
 * Runs one shell command as a child process and collects what it prints until it ends or runs out
 * of time. The environment is merged first, then the child is spawned with both output streams on
 * one pipe. A loop then checks in turn whether the child has ended, whether a deadline has passed
 * and whether the pipe holds data. The write end must be closed here after the spawn, or the pipe
 * would never report its end.
 */
#include "platform/shell_command.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The map keeps the last value of a repeated name, and an inherited entry of that name is left
// out. With A=1 inherited and A=2, A=3 added, the child sees just A=3.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> added;
  for (const auto& [name, value] : extra) added[name] = value;
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && added.count(entry.substr(0, eq))) continue;
    out.push_back(entry);
  }
  for (const auto& [name, value] : added) out.push_back(name + "=" + value);
  return out;
}

// Reads what the pipe holds now; false at its end.
bool Drain(int fd, const ShellCommandLimits& limits, ShellCommandResult* result) {
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe gives EAGAIN because the caller made the descriptor non-blocking; that means
    // still open, while other errors count as the end.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    // With a limit of 10 and 8 bytes kept, a read of 5 keeps 2 and sets outputCut. Reading goes on
    // past the limit so that the command does not block on a full pipe.
    const std::size_t room = limits.maxOutputBytes - std::min(limits.maxOutputBytes, result->output.size());
    result->output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) result->outputCut = true;
  }
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ShellCommandResult RunShellCommand(const std::string& commandLine,
                                   const std::vector<std::pair<std::string, std::string>>& extraEnvironment,
                                   const ShellCommandLimits& limits) {
  ShellCommandResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so the limit ends everything it started; default
  // signal handling and no blocked signals, whatever this process has.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // envp points into these strings, so env must stay alive and unchanged until posix_spawn
  // returns.
  const std::vector<std::string> env = MergedEnvironment(extraEnvironment);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char sh[] = "/bin/sh", dashC[] = "-c";
  std::string line = commandLine;
  char* argv[] = {sh, dashC, line.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    result.error = rc;
    return result;
  }
  result.started = true;
  ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);

  const auto deadline = Clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  // The maximum means that no SIGKILL is due; it is restored after the signal so that the loop
  // sends it once.
  auto killAt = Clock::time_point::max();
  bool pipeOpen = true;
  bool exited = false;
  int status = 0;
  while (!exited) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      exited = true;
      break;
    }
    const auto now = Clock::now();
    if (!result.timedOut && now >= deadline) {
      result.timedOut = true;
      ::kill(-pid, SIGTERM);
      killAt = now + std::chrono::seconds(2);
    }
    if (result.timedOut && now >= killAt) {
      ::kill(-pid, SIGKILL);
      killAt = Clock::time_point::max();
    }
    // Short waits: the end of the command is seen by waitpid, not by the
    // pipe (a child it left behind may hold the pipe open).
    if (pipeOpen) {
      // Drain returns false once the pipe ends, and the loop then sleeps instead, because poll
      // would return at once on a closed pipe.
      pollfd p{pipeFds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) pipeOpen = Drain(pipeFds[0], limits, &result);
    } else {
      ::usleep(50 * 1000);
    }
  }
  // Takes what was written between the last poll and the exit; an empty pipe does not make it
  // wait, even if a background child still holds the other end.
  if (pipeOpen) Drain(pipeFds[0], limits, &result);
  ::kill(-pid, SIGKILL);  // what the command left running in its group
  ::close(pipeFds[0]);
  result.exitCode = ExitCodeOf(status);
  return result;
}

}  // namespace platform
