// A child process for tests that reports one line on a pipe when it is ready
// (Xvfb's -displayfd, dbus-daemon's --print-address) and is ended with
// SIGTERM; it dies with the test (PR_SET_PDEATHSIG).
#pragma once

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

namespace veska_test {

class ReportingChild {
 public:
  ReportingChild() = default;
  ~ReportingChild() { Stop(); }
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  // Forks; the child runs exec(fd) with fd the write end of the pipe (exec
  // must not return). Waits up to 30 s for the first line; false without
  // one (the child is then ended).
  bool Start(const std::function<void(int fd)>& exec, std::string* line) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      exec(fds[1]);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    pollfd p{fds[0], POLLIN, 0};
    while (out.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      char buf[512];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const auto nl = out.find('\n');
    if (nl == std::string::npos || nl == 0) {
      Stop();
      return false;
    }
    *line = out.substr(0, nl);
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace veska_test
