// A real X server for tests: Xvfb on a display number of its own (it picks
// a free one and reports it through -displayfd), as a child process.
//
//   veska_test::XvfbProcess x;
//   if (!x.Start()) GTEST_SKIP() << "no Xvfb";
//   setenv("DISPLAY", x.display().c_str(), 1);
#pragma once

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace veska_test {

class XvfbProcess {
 public:
  XvfbProcess() = default;
  ~XvfbProcess() { Stop(); }
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  // Starts Xvfb and waits (up to 30 s) until it reports its display.
  bool Start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    pollfd p{fds[0], POLLIN, 0};
    while (out.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
      char buf[64];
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
    display_ = ":" + out.substr(0, nl);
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

  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace veska_test
