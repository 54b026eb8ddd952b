// Starts the loopback test gateway (tools/test_gateway) as a child process on
// an ephemeral port and talks to it through its stdin control channel.
//
// Link the CMake target veska_test_gateway_support, which names the binary.
//
//   veska_test::GatewayProcess gw({.root = dir, .cert = c.serverCert, .key = c.serverKey});
//   ASSERT_TRUE(gw.Start());
//   std::wstring url = gw.WideUrl("/download/tvupdate/nr_x.cab");
//   gw.SetFault("/download/tvupdate/nr_x.cab", "status", "503");
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veska_test {

class GatewayProcess {
 public:
  struct Options {
    std::filesystem::path root{};
    std::filesystem::path cert{};
    std::filesystem::path key{};
    bool plain = false;
    std::vector<std::string> faults{};  // "PATH=KIND[:ARG][*COUNT]"
    std::string binary{};               // empty: the built gateway
    int port = 0;                       // 0: a free one
  };

  explicit GatewayProcess(Options options) : options_(std::move(options)) {}
  ~GatewayProcess() { Stop(); }
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  static std::string DefaultBinary() {
#ifdef VESKA_TEST_GATEWAY
    return VESKA_TEST_GATEWAY;
#else
    return "veska_test_gateway";
#endif
  }

  // Starts the server and waits (up to 60 s) for its port.
  bool Start() {
    if (pid_ > 0) return true;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    std::vector<std::string> args = {options_.binary.empty() ? DefaultBinary() : options_.binary, "--root",
                                     options_.root.string(), "--port", std::to_string(options_.port), "--control-stdin"};
    if (options_.plain) {
      args.push_back("--plain");
    } else {
      args.insert(args.end(), {"--cert", options_.cert.string(), "--key", options_.key.string()});
    }
    for (const auto& f : options_.faults) args.insert(args.end(), {"--fault", f});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // The server goes with the test process, even when the test crashes.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    std::string line;
    if (!ReadLine(&line, 60000) || line.rfind("PORT ", 0) != 0) {
      Stop();
      return false;
    }
    port_ = std::atoi(line.c_str() + 5);
    return port_ > 0;
  }

  void Stop() {
    if (toChild_ >= 0) {
      ::close(toChild_);  // end of stdin ends the server
      toChild_ = -1;
    }
    if (pid_ > 0) {
      // Give it a moment to go by itself, then make sure.
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) gone = true;
        else ::usleep(20000);
      }
      if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (fromChild_ >= 0) {
      ::close(fromChild_);
      fromChild_ = -1;
    }
    port_ = 0;
  }

  int port() const { return port_; }
  std::string Scheme() const { return options_.plain ? "http" : "https"; }
  std::string BaseUrl(const std::string& host = "127.0.0.1") const {
    return Scheme() + "://" + host + ":" + std::to_string(port_);
  }
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return BaseUrl(host) + path;
  }
  std::wstring WideUrl(const std::string& path, const std::string& host = "127.0.0.1") const {
    std::string u = Url(path, host);
    return std::wstring(u.begin(), u.end());
  }

  // Faults: see tools/test_gateway/main.cpp for the kinds. count 0 = until cleared.
  bool SetFault(const std::string& path, const std::string& kind, const std::string& arg = "", long count = 0) {
    return Command("fault " + path + " " + kind + " " + (arg.empty() ? "-" : arg) + " " + std::to_string(count)) ==
           "ok";
  }
  bool ClearFaults(const std::string& path = "") { return Command("clear " + path) == "ok"; }
  long Hits(const std::string& path) { return std::atol(Command("hits " + path).c_str()); }
  // How many requests for path carried a Range header.
  // The connections the site's requests came over (control requests not counted).
  long Connections() { return std::atol(Command("connections").c_str()); }
  long Ranges(const std::string& path) { return std::atol(Command("ranges " + path).c_str()); }

  // One control command, its one-line answer ("" when the server is gone).
  std::string Command(const std::string& command) {
    if (toChild_ < 0) return "";
    std::string line = command + "\n";
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(toChild_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    std::string answer;
    return ReadLine(&answer, 60000) ? answer : "";
  }

 private:
  bool ReadLine(std::string* line, int timeoutMs) {
    line->clear();
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      pollfd pfd{fromChild_, POLLIN, 0};
      int r = ::poll(&pfd, 1, timeoutMs);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char buf[512];
      ssize_t n = ::read(fromChild_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  Options options_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace veska_test
