// A real proxy for tests: tinyproxy with BasicAuth on a free loopback port,
// started as a child process with a generated configuration.
//
//   veska_test::TinyproxyProcess proxy(dir, "user", "pass", {gatewayPort});
//   ASSERT_TRUE(proxy.Start());
//   setenv("https_proxy", proxy.Url().c_str(), 1);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veska_test {

// A loopback port that was free a moment ago.
inline int PickFreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class TinyproxyProcess {
 public:
  // userName empty: no authentication.
  TinyproxyProcess(std::filesystem::path dir, std::string userName, std::string password,
                   std::vector<int> connectPorts)
      : dir_(std::move(dir)), user_(std::move(userName)), password_(std::move(password)),
        connectPorts_(std::move(connectPorts)) {}
  ~TinyproxyProcess() { Stop(); }
  TinyproxyProcess(const TinyproxyProcess&) = delete;
  TinyproxyProcess& operator=(const TinyproxyProcess&) = delete;

  // Starts tinyproxy and waits (up to 60 s) until it accepts connections.
  bool Start() {
    for (int tries = 0; tries < 5; ++tries) {
      if (StartOnce(PickFreeLoopbackPort())) return true;
      Stop();
    }
    return false;
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path LogFile() const { return dir_ / "tinyproxy.log"; }
  // What its log got since *seen bytes (which moves on to its end).
  std::string LogSince(std::size_t* seen) const {
    std::ifstream f(LogFile(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string fresh = text.substr(std::min(*seen, text.size()));
    *seen = text.size();
    return fresh;
  }

 private:
  bool StartOnce(int port) {
    if (port <= 0) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    const auto conf = dir_ / "tinyproxy.conf";
    {
      std::ofstream c(conf);
      c << "Port " << port << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 120\n"
        << "LogLevel Info\n"
        << "MaxClients 100\n"
        << "Allow 127.0.0.1\n"
        << "DisableViaHeader Yes\n";
      if (!user_.empty()) c << "BasicAuth " << user_ << " " << password_ << "\n";
      for (int p : connectPorts_) c << "ConnectPort " << p << "\n";
    }
    const std::string logText = (dir_ / "tinyproxy.log").string();
    const pid_t parent = ::getpid();
    std::string confText = conf.string();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      int log = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execlp("tinyproxy", "tinyproxy", "-d", "-c", confText.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
    port_ = port;
    // Ready when it accepts a connection; a failed start ends the process.
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (CanConnect(port)) return true;
      ::poll(nullptr, 0, 20);
    }
    return false;
  }

 public:
  // Whether 127.0.0.1:port accepts a connection now.
  static bool CanConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

 private:
  std::filesystem::path dir_;
  std::string user_, password_;
  std::vector<int> connectPorts_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace veska_test
