// Delivery folders on the file systems administrators share them from, for
// tests run as root:
//  - SambaShare: a real smbd serving one share, in a private network
//    namespace of its own (so it listens on the standard port 445 without
//    meeting another test's server), mounted with the FUSE SMB client
//    smbnetfs (which runs in the same namespace) and read back with
//    smbclient as a Windows client reads it.
//  - BindfsFolder: a FUSE folder (bindfs) over a plain one.
// Each writes its configuration into its own folder and stops its children
// (by their process ids) and unmounts when it is destroyed.
//
//   veska_test::SambaShare smb(root / "smb");
//   ASSERT_TRUE(smb.Start()) << smb.error;
//   smb.Mounted();  // the share as a local path
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace veska_test {

// A child process started with argv, its output into log; killed and
// reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::filesystem::path& log,
             const std::vector<std::string>& env = {}) {
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // A group of its own: smbd signals its whole process group when it ends.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return true;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Waits for the end; the exit code (-1 when killed or not started).
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs argv to its end; its exit code (-1 when it could not run).
inline int RunToEnd(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  ChildProcess child;
  return child.Start(argv, log) ? child.Wait() : -1;
}

inline bool ProgramExists(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline bool IsMountPoint(const std::filesystem::path& dir) {
  struct stat a, b;
  return ::stat(dir.c_str(), &a) == 0 && ::stat(dir.parent_path().c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

inline bool WaitFor(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

inline void Unmount(const std::filesystem::path& dir) {
  for (int i = 0; i < 20 && IsMountPoint(dir); ++i) {
    RunToEnd({"fusermount", "-u", "-z", dir.string()}, "/dev/null");
    if (IsMountPoint(dir)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class SambaShare {
 public:
  explicit SambaShare(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~SambaShare() {
    Unmount(Mount());
    smbnetfs_.Stop();
    smbd_.Stop();
    namespace_.Stop();
  }
  SambaShare(const SambaShare&) = delete;
  SambaShare& operator=(const SambaShare&) = delete;

  // Starts the server and mounts the share; false with error set when a
  // part is missing or does not come up.
  bool Start() {
    for (const char* program : {"smbd", "smbnetfs", "smbclient", "unshare", "nsenter", "ip", "fusermount"}) {
      if (!ProgramExists(program)) return Fail(std::string(program) + " is not installed");
    }
    namespace fs = std::filesystem;
    for (const char* sub : {"share", "mnt", "home/.smb", "state/lock", "state/state", "state/cache", "state/pid",
                            "state/private", "state/ncalrpc"})
      fs::create_directories(dir_ / sub);
    ::chmod((dir_ / "share").c_str(), 0777);
    const std::string state = (dir_ / "state").string();
    std::ofstream(dir_ / "smb.conf") << "[global]\n"
                                     << "  interfaces = lo\n  bind interfaces only = yes\n"
                                     << "  lock directory = " << state << "/lock\n"
                                     << "  state directory = " << state << "/state\n"
                                     << "  cache directory = " << state << "/cache\n"
                                     << "  pid directory = " << state << "/pid\n"
                                     << "  private dir = " << state << "/private\n"
                                     << "  ncalrpc dir = " << state << "/ncalrpc\n"
                                     << "  log file = " << state << "/log.smbd\n"
                                     << "  passdb backend = tdbsam:" << state << "/private/passdb.tdb\n"
                                     << "  server role = standalone server\n  map to guest = Bad User\n"
                                     << "  guest account = root\n  load printers = no\n  printcap name = /dev/null\n"
                                     << "  disable spoolss = yes\n  server min protocol = SMB2\n"
                                     << "[share]\n  path = " << (dir_ / "share").string() << "\n"
                                     << "  read only = no\n  guest ok = yes\n  force user = root\n";
    std::ofstream(dir_ / "home/.smb/smb.conf") << "[global]\n  client min protocol = SMB2\n";
    const fs::path smbnetfsConf = dir_ / "home/.smb/smbnetfs.conf";
    std::ofstream(smbnetfsConf) << "auth \"guest\" \"\"\nsmb_query_browsers \"false\"\n";
    ::chmod(smbnetfsConf.c_str(), 0600);  // smbnetfs ignores an auth line others can read

    // A private network namespace: a holder process keeps it alive.
    if (!namespace_.Start({"unshare", "-n", "sleep", "100000"}, dir_ / "unshare.log"))
      return Fail("unshare did not start");
    const std::string own = NetNamespaceOf(::getpid());
    if (!WaitFor([&] { const auto n = NetNamespaceOf(namespace_.pid()); return !n.empty() && n != own; },
                 std::chrono::seconds(10)))
      return Fail("no private network namespace (unshare -n)");
    if (InNamespace({"ip", "link", "set", "lo", "up"}) != 0) return Fail("the loopback link did not come up");
    if (!smbd_.Start(Enter({"smbd", "--foreground", "--no-process-group", "-s", (dir_ / "smb.conf").string()}),
                     dir_ / "smbd.log"))
      return Fail("smbd did not start");
    if (!WaitFor([&] { return smbd_.Running() && Client("ls") == 0; }, std::chrono::seconds(60)))
      return Fail("smbd does not answer (see " + (dir_ / "smbd.log").string() + ")");
    if (!smbnetfs_.Start(Enter({"smbnetfs", "-f", Mount().string(), "-o", "allow_other"}), dir_ / "smbnetfs.log",
                         {"HOME=" + (dir_ / "home").string()}))
      return Fail("smbnetfs did not start");
    if (!WaitFor([&] { return IsMountPoint(Mount()) && fs::is_directory(Mounted()); }, std::chrono::seconds(60)))
      return Fail("the share does not show in the smbnetfs mount");
    return true;
  }

  // The share through smbnetfs, and its files on the server's disk.
  std::filesystem::path Mounted() const { return Mount() / "127.0.0.1" / "share"; }
  std::filesystem::path Served() const { return dir_ / "share"; }

  // Fetches the whole share into to with smbclient, as a client reads it; 0
  // on success.
  int FetchAll(const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    return Client("recurse ON; prompt OFF; lcd " + to.string() + "; mget *");
  }

  std::string error;

 private:
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  std::filesystem::path Mount() const { return dir_ / "mnt"; }
  static std::string NetNamespaceOf(pid_t pid) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec);
    return ec ? std::string() : target.string();
  }
  std::vector<std::string> Enter(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"nsenter", "--net=/proc/" + std::to_string(namespace_.pid()) + "/ns/net"});
    return argv;
  }
  int InNamespace(const std::vector<std::string>& argv) { return RunToEnd(Enter(argv), dir_ / "commands.log"); }
  int Client(const std::string& commands) {
    return InNamespace({"smbclient", "-s", (dir_ / "smb.conf").string(), "-N", "//127.0.0.1/share", "-c", commands});
  }

  std::filesystem::path dir_;
  ChildProcess namespace_;
  ChildProcess smbd_;
  ChildProcess smbnetfs_;
};

class BindfsFolder {
 public:
  explicit BindfsFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~BindfsFolder() {
    Unmount(Mounted());
    bindfs_.Stop();
  }
  BindfsFolder(const BindfsFolder&) = delete;
  BindfsFolder& operator=(const BindfsFolder&) = delete;

  bool Start() {
    if (!ProgramExists("bindfs") || !ProgramExists("fusermount")) return Fail("bindfs is not installed");
    std::filesystem::create_directories(Backing());
    std::filesystem::create_directories(Mounted());
    if (!bindfs_.Start({"bindfs", "-f", Backing().string(), Mounted().string()}, dir_ / "bindfs.log"))
      return Fail("bindfs did not start");
    if (!WaitFor([&] { return IsMountPoint(Mounted()); }, std::chrono::seconds(30)))
      return Fail("the bindfs folder does not show");
    return true;
  }
  std::filesystem::path Mounted() const { return dir_ / "mnt"; }
  std::filesystem::path Backing() const { return dir_ / "backing"; }

  std::string error;

 private:
  bool Fail(const std::string& why) {
    error = why;
    return false;
  }
  std::filesystem::path dir_;
  ChildProcess bindfs_;
};

}  // namespace veska_test
