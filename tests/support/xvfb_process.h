// A real X server for tests: Xvfb on a display number of its own (it picks
// a free one and reports it through -displayfd), as a child process.
//
//   veska_test::XvfbProcess x;
//   if (!x.Start()) GTEST_SKIP() << "no Xvfb";
//   setenv("DISPLAY", x.display().c_str(), 1);
#pragma once

#include <unistd.h>

#include <string>

#include "support/reporting_child.h"

namespace veska_test {

class XvfbProcess {
 public:
  XvfbProcess() = default;
  ~XvfbProcess() { Stop(); }
  XvfbProcess(const XvfbProcess&) = delete;
  XvfbProcess& operator=(const XvfbProcess&) = delete;

  // Starts Xvfb and waits (up to 30 s) until it reports its display.
  bool Start() {
    std::string number;
    if (!child_.Start(
            [](int fd) {
              const std::string fdText = std::to_string(fd);
              ::execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                       "tcp", nullptr);
            },
            &number))
      return false;
    display_ = ":" + number;
    return true;
  }

  void Stop() { child_.Stop(); }

  const std::string& display() const { return display_; }

 private:
  std::string display_;
  ReportingChild child_;
};

}  // namespace veska_test
