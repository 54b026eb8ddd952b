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
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/reporting_child.h"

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
    const std::filesystem::path log = dir_ / "daemon.log";
    return child_.Start(
        [&](int fd) {
          // Its complaints (fd limits as a plain user and the like) go to a file.
          const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (err >= 0) ::dup2(err, 2);
          const std::string config = "--config-file=" + conf.string();
          const std::string print = "--print-address=" + std::to_string(fd);
          ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", print.c_str(), nullptr);
        },
        &address_);
  }

  void Stop() { child_.Stop(); }

  const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  std::string address_;
  ReportingChild child_;
};

}  // namespace veska_test
