// The real programs as child processes of a test: one program started with
// its arguments and extra environment, waited for with a time limit, and
// killed when the test lets go of it early; a poll for a condition; the
// manager's log files below a VESKA_ROOT.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace veska_test {

// Polls done every 50 ms; false when it is still false after timeoutMs.
template <class F>
bool Eventually(F done, int timeoutMs = 120000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The manager's log files below root/user, one after the other.
inline std::string ManagerLog(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / "user", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".log") text += ReadBytes(it->path());
  return text;
}

// program run with args, in this process's environment without
// XDG_SESSION_ID (the test runner's log-in session is not the program's)
// and with env on top. It dies with the test (PR_SET_PDEATHSIG) and is
// killed when the object goes before it has ended.
class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& program, std::vector<std::string> args,
                 const std::map<std::string, std::string>& env) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::unsetenv("XDG_SESSION_ID");
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string name = program.string();
      argv.push_back(name.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(name.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~ProgramProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // True when it has ended (within timeoutMs); its exit code (128 + the
  // signal for a killed one) in exitCode().
  bool WaitExit(int timeoutMs) {
    return Eventually(
        [&] {
          if (exited_) return true;
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exited_ = true;
          exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeoutMs);
  }
  int exitCode() const { return exitCode_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
};

}  // namespace veska_test
