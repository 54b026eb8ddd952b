// A private D-Bus daemon for tests: a child dbus-daemon with a minimal
// configuration (no service activation, anyone may own any name), listening
// on a socket in the given folder. Stands in for the session bus or the
// system bus; the test's fake peers own the names they play.
//
//   veska_test::DbusDaemonProcess bus(root.path() / "system-bus");
//   ASSERT_TRUE(bus.Start());
//   QDBusConnection c = QDBusConnection::connectToBus(bus.address(), "x");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

namespace veska_test {

class DbusDaemonProcess {
 public:
  explicit DbusDaemonProcess(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~DbusDaemonProcess() { Stop(); }
  DbusDaemonProcess(const DbusDaemonProcess&) = delete;
  DbusDaemonProcess& operator=(const DbusDaemonProcess&) = delete;

  // Starts the daemon and waits (up to 30 s) for the address it prints.
  bool Start() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const auto conf = dir_ / "bus.conf";
    {
      std::ofstream c(conf);
      c << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << (dir_ / "socket").string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    }
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      // Its complaints (fd limits as a plain user and the like) go to a file.
      const int err = ::open((dir_ / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (err >= 0) ::dup2(err, 2);
      const std::string config = "--config-file=" + conf.string();
      const std::string print = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", print.c_str(), nullptr);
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
    if (nl == std::string::npos) return false;
    address_ = out.substr(0, nl);
    return !address_.empty();
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace veska_test
