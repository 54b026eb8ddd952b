// Starting programs without a shell, waiting for them, and opening URLs.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/strformat.h"

extern char** environ;

namespace platform {
namespace {

int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Starts program with argv; the child gets default signal handling and an
// empty signal mask whatever this process has set up.
int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workingDirectory,
          pid_t* pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // A name without '/' is looked up in PATH, as ShellExecute would.
  int rc = program.find('/') == std::string::npos
               ? ::posix_spawnp(pid, program.c_str(), &actions, &attr, argv.data(), environ)
               : ::posix_spawn(pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// A child that nobody waits for is reaped in the background (no zombies).
void ReapLater(pid_t pid) {
  std::thread([pid] { WaitFor(pid); }).detach();
}

}  // namespace

ProcessResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                         const std::wstring& workingDirectory, bool wait) {
  ProcessResult result;
  if (program.empty()) {
    result.error = ENOENT;
    return result;
  }
  std::vector<std::string> narrow;
  narrow.reserve(args.size());
  for (const auto& a : args) narrow.push_back(ToUtf8(a));
  pid_t pid = 0;
  int rc = Spawn(ToUtf8(program), narrow, ToUtf8(workingDirectory), &pid);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.started = true;
  if (wait) {
    result.exitCode = WaitFor(pid);
  } else {
    ReapLater(pid);
  }
  return result;
}

bool OpenUrl(const std::wstring& url) {
  // Only web addresses: the text may come from downloaded information, and
  // the opener would otherwise also run local files or other handlers. A
  // control character or a leading '-' (an option to the opener) is refused.
  const std::wstring scheme = ToLower(url.substr(0, 8));
  const bool web = scheme.rfind(L"https://", 0) == 0 || scheme.rfind(L"http://", 0) == 0;
  if (!web) return false;
  for (wchar_t c : url)
    if (c < 0x20 || c == 0x7F) return false;
  pid_t pid = 0;
  if (Spawn("xdg-open", {ToUtf8(url)}, std::string(), &pid) != 0) return false;
  ReapLater(pid);
  return true;
}

std::wstring CurrentUserSid() { return L"S-1-22-1-" + std::to_wstring(::getuid()); }

bool SocketPeerIsSameUser(int socketFd) {
  if (socketFd < 0) return false;
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  return peer.uid == ::geteuid();
}

}  // namespace platform
