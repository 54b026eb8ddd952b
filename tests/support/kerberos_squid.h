// A real Kerberos realm and a real squid for proxy authentication tests:
// an MIT KDC made at test time (kdb5_util, kadmin.local, krb5kdc on a free
// loopback port) with a user and the proxy's service key (HTTP/localhost),
// and squid on loopback with the authentication lines a test gives
// (negotiate_kerberos_auth with the keytab, basic_ncsa_auth, ntlm_fake_auth).
// Everything lives below the test's folder and ends with the objects.
//
//   veska_test::MitKdc kdc(dir / "kdc");
//   ASSERT_TRUE(kdc.Start());                      // realm VESKA.TEST
//   ASSERT_TRUE(kdc.Kinit(dir / "ccache"));        // the test user's ticket
//   veska_test::SquidProcess squid(dir / "squid", kdc.Environment());
//   ASSERT_TRUE(squid.Start({kdc.NegotiateAuthLine()}));
//   setenv("https_proxy", squid.Url().c_str(), 1);   // http://localhost:PORT
#pragma once

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/tinyproxy_process.h"

namespace veska_test {

// A child process with extra environment, its output into a file; waited
// for (run) or kept (start).
inline pid_t StartChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        const std::filesystem::path& output, const std::string& input = {}) {
  int pipeFds[2] = {-1, -1};
  if (!input.empty() && ::pipe(pipeFds) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) {
    if (!input.empty()) {
      ::close(pipeFds[0]);
      if (pid > 0 && ::write(pipeFds[1], input.data(), input.size()) < 0) {
      }
      ::close(pipeFds[1]);
    }
    return pid;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  if (!input.empty()) {
    ::dup2(pipeFds[0], 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
  }
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

inline bool RunChild(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                     const std::filesystem::path& output, const std::string& input = {}) {
  const pid_t pid = StartChild(argv, env, output, input);
  if (pid < 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void StopChild(pid_t* pid) {
  if (*pid <= 0) return;
  ::kill(-*pid, SIGKILL);
  ::kill(*pid, SIGKILL);
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  *pid = -1;
}

// Waits (up to 60 s) until port on 127.0.0.1 accepts, or the child ends.
inline bool WaitForPort(pid_t pid, int port) {
  for (int i = 0; i < 3000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    if (TinyproxyProcess::CanConnect(port)) return true;
    ::poll(nullptr, 0, 20);
  }
  return false;
}

class MitKdc {
 public:
  static constexpr const char* kRealm = "VESKA.TEST";
  static constexpr const char* kUser = "alice";
  static constexpr const char* kUserPassword = "Kerb3rosPass";
  static constexpr const char* kService = "HTTP/localhost";

  explicit MitKdc(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~MitKdc() { StopChild(&pid_); }
  MitKdc(const MitKdc&) = delete;
  MitKdc& operator=(const MitKdc&) = delete;

  bool Start() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    port_ = PickFreeLoopbackPort();
    if (port_ <= 0) return false;
    {
      std::ofstream c(dir_ / "krb5.conf");
      c << "[libdefaults]\n  default_realm = " << kRealm
        << "\n  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  rdns = false\n"
           "  dns_canonicalize_hostname = false\n  udp_preference_limit = 1\n"
        << "[realms]\n  " << kRealm << " = {\n    kdc = 127.0.0.1:" << port_ << "\n  }\n";
    }
    {
      std::ofstream c(dir_ / "kdc.conf");
      c << "[kdcdefaults]\n  kdc_listen = 127.0.0.1:" << port_ << "\n  kdc_tcp_listen = 127.0.0.1:" << port_ << "\n"
        << "[realms]\n  " << kRealm << " = {\n    database_name = " << (dir_ / "principal").string()
        << "\n    key_stash_file = " << (dir_ / "stash").string() << "\n    acl_file = " << (dir_ / "kadm5.acl").string()
        << "\n  }\n[logging]\n  kdc = FILE:" << (dir_ / "kdc.log").string() << "\n";
    }
    const auto log = dir_ / "setup.log";
    const std::map<std::string, std::string> env = AdminEnvironment();
    if (!RunChild({"kdb5_util", "create", "-s", "-r", kRealm, "-P", "Mast3rKey"}, env, log) ||
        !RunChild({"kadmin.local", "-q", std::string("addprinc -pw ") + kUserPassword + " " + kUser}, env, log) ||
        !RunChild({"kadmin.local", "-q", std::string("addprinc -randkey ") + kService}, env, log) ||
        !RunChild({"kadmin.local", "-q", "ktadd -k " + Keytab().string() + " " + kService}, env, log))
      return false;
    ::chmod(Keytab().c_str(), 0644);  // squid's helpers read it as squid's user
    pid_ = StartChild({"krb5kdc", "-n", "-r", kRealm, "-P", (dir_ / "kdc.pid").string()}, env, dir_ / "krb5kdc.out");
    return pid_ > 0 && WaitForPort(pid_, port_);
  }

  // A ticket of the test user in the credential cache ccache.
  bool Kinit(const std::filesystem::path& ccache) {
    std::map<std::string, std::string> env = Environment();
    env["KRB5CCNAME"] = "FILE:" + ccache.string();
    return RunChild({"kinit", kUser}, env, dir_ / "kinit.log", std::string(kUserPassword) + "\n");
  }

  std::filesystem::path Keytab() const { return dir_ / "http.keytab"; }
  std::filesystem::path Config() const { return dir_ / "krb5.conf"; }
  // The environment of the realm's clients (and of squid).
  std::map<std::string, std::string> Environment() const { return {{"KRB5_CONFIG", Config().string()}}; }
  std::string NegotiateAuthLine() const {
    return "auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -k " + Keytab().string() +
           " -s GSS_C_NO_NAME\nauth_param negotiate children 2\nauth_param negotiate keep_alive on";
  }

 private:
  std::map<std::string, std::string> AdminEnvironment() const {
    return {{"KRB5_CONFIG", Config().string()}, {"KRB5_KDC_PROFILE", (dir_ / "kdc.conf").string()}};
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

class SquidProcess {
 public:
  SquidProcess(std::filesystem::path dir, std::map<std::string, std::string> env)
      : dir_(std::move(dir)), env_(std::move(env)) {}
  // Asked to end first, so that squid removes its shared memory; what a
  // killed squid leaves of it is removed by name.
  ~SquidProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::poll(nullptr, 0, 20);
      StopChild(&pid_);
    }
    std::error_code ec;
    for (const char* segment : {"cf__metadata", "cf__queues", "cf__readers"})
      std::filesystem::remove("/dev/shm/" + service_ + "-" + segment + ".shm", ec);
  }
  SquidProcess(const SquidProcess&) = delete;
  SquidProcess& operator=(const SquidProcess&) = delete;

  // Starts squid that lets through only authenticated requests, with the
  // given "auth_param ..." blocks.
  bool Start(const std::vector<std::string>& authLines) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    port_ = PickFreeLoopbackPort();
    if (port_ <= 0) return false;
    {
      std::ofstream c(dir_ / "squid.conf");
      c << "http_port 127.0.0.1:" << port_ << "\n"
        << "pid_filename " << (dir_ / "squid.pid").string() << "\n"
        << "cache_log " << (dir_ / "cache.log").string() << "\n"
        << "access_log stdio:" << AccessLog().string() << "\n"
        << "coredump_dir " << dir_.string() << "\n"
        << "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n";
      for (const std::string& line : authLines) c << line << "\n";
      c << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\nhttp_access deny all\n";
    }
    // Started as root, squid works as its own user ("proxy"): that user
    // writes the logs.
    if (::geteuid() == 0) {
      if (const passwd* pw = ::getpwnam("proxy")) {
        if (::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
        // ... and reaches it through the test's own folders.
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        for (std::filesystem::path p = dir_.parent_path(); p.string().rfind(temp.string() + "/", 0) == 0;
             p = p.parent_path()) {
          struct stat st {};
          if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) ::chmod(p.c_str(), st.st_mode | 0001);
        }
      }
    }
    // A service name of its own: squid names its shared memory after it.
    service_ = "veska" + std::to_string(::getpid()) + "p" + std::to_string(port_);
    pid_ = StartChild({"squid", "-N", "-n", service_, "-f", (dir_ / "squid.conf").string()}, env_, dir_ / "squid.out");
    return pid_ > 0 && WaitForPort(pid_, port_);
  }

  std::string Url() const { return "http://localhost:" + std::to_string(port_); }
  std::filesystem::path AccessLog() const { return dir_ / "access.log"; }
  std::string AccessLogText() const {
    std::ifstream f(AccessLog());
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string service_;
};

}  // namespace veska_test
