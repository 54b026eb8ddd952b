// The system's proxy per address through veska-proxy-resolver (see proxy_resolver.h).
#include "platform/proxy_resolver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/program_path.h"
#include "platform/strformat.h"

extern char** environ;

namespace platform {
namespace {

constexpr const wchar_t kResolverName[] = L"veska-proxy-resolver";
// After a resolution ran out of time, requests go direct for this long
// without asking again.
constexpr int kQuietSeconds = 300;
constexpr std::size_t kMaxAnswer = 64 * 1024;

// VESKA_PROXY_RESOLVER counts only while VESKA_ROOT is also set and not empty. When the own
// program path cannot be told the result is empty, which IsExecutableFile refuses.
std::string ResolverProgram() {
  const char* root = std::getenv("VESKA_ROOT");
  const char* chosen = std::getenv("VESKA_PROXY_RESOLVER");
  if (root && *root && chosen && *chosen) return chosen;
  return ToUtf8(ProgramSiblingPath(kResolverName));
}

// A folder can pass X_OK as well, hence the test for a regular file.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The resolver process and the socket to it.
class ResolverProcess {
 public:
  // Ended covers a closed or failed socket and an oversized answer. ResolveProxyRoute tries again
  // only after Ended; TimedOut starts the quiet time instead.
  enum class Outcome { Answered, Ended, TimedOut };

  ~ResolverProcess() { Stop(); }

  bool Running() const { return m_pid > 0; }

  // One end of the socket pair becomes both stdin and stdout of the child. Call it only while
  // Running() is false: it overwrites m_pid and m_socket without closing or reaping what they
  // held.
  bool Start(const std::string& program) {
    int pair[2];
    // Close-on-exec keeps both original descriptors out of the new program; the copies made by
    // dup2 lose that flag and stay open.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    // libproxy's plug-ins talk on stderr; nothing of it belongs in ours.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    sigset_t none, defaults;
    // Blocked and ignored signals would otherwise carry over into the new program.
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A group of its own: libproxy's settings helper goes with it when it is ended.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // posix_spawn returns the error number itself.
    if (rc != 0) {
      ::close(pair[0]);
      return false;
    }
    m_pid = pid;
    m_socket = pair[0];
    m_pending.clear();
    return true;
  }

  // Closes the socket, kills and then reaps the child. A second call does nothing, because both
  // members are back at -1.
  void Stop() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
    if (m_pid > 0) {
      ::kill(-m_pid, SIGKILL);
      ::kill(m_pid, SIGKILL);
      int status = 0;
      // Without this wait the killed child would stay a zombie; only an interrupting signal
      // repeats it.
      while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    m_pid = -1;
    m_pending.clear();
  }

  // Asks for address and waits until the answer line arrives or the deadline passes.
  Outcome Ask(const std::string& address, std::chrono::steady_clock::time_point deadline, std::string* line) {
    const std::string question = address + "\n";
    std::size_t sent = 0;
    // send may take only part of the question, so the loop goes on from the first unsent byte.
    while (sent < question.size()) {
      // MSG_NOSIGNAL turns a resolver that has gone into an error return; a SIGPIPE could end this
      // whole process.
      const ssize_t n = ::send(m_socket, question.data() + sent, question.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Outcome::Ended;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      const std::size_t newline = m_pending.find('\n');
      if (newline != std::string::npos) {
        *line = m_pending.substr(0, newline);
        // Bytes after the newline stay in m_pending for the next call.
        m_pending.erase(0, newline + 1);
        return Outcome::Answered;
      }
      // Looked at only while no newline has come: 65536 pending bytes still allow one more read of
      // up to 4096, and without a newline in it the next round gives up.
      if (m_pending.size() > kMaxAnswer) return Outcome::Ended;
      // Worked out anew each round, so an answer that trickles in cannot stretch the deadline. The
      // cast drops fractions, so less than one millisecond left counts as timed out.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Outcome::TimedOut;
      pollfd p{m_socket, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Outcome::Ended;
      if (ready == 0) return Outcome::TimedOut;
      char buffer[4096];
      const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes means that the resolver closed its end.
      if (n <= 0) return Outcome::Ended;
      m_pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_socket = -1;
  // Received bytes not yet handed out as a line; emptied by Start and Stop so that one process's
  // remains never reach the next one's reader.
  std::string m_pending;
};

std::mutex& Lock() {
  // Never deleted, so it can still be locked while static objects are being destroyed.
  static std::mutex* const lock = new std::mutex;  // lives for the process
  return *lock;
}
ResolverProcess& Process() {
  static ResolverProcess* const process = new ResolverProcess;  // ended by StopProxyResolver
  return *process;
}
// Starts at the clock's epoch, so no quiet time holds until a resolution has timed out.
std::chrono::steady_clock::time_point g_quietUntil;  // guarded by Lock()
bool g_unavailable = false;  // the resolver could not run; guarded by Lock()

// Repeated spaces give no empty words: "a  b" yields "a" and "b".
std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t end = line.find(' ', i);
    const std::string word = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (!word.empty()) words.push_back(word);
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return words;
}

// Changes ASCII letters only, whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

}  // namespace

bool CurlProxyFromLibproxy(const std::string& entry, std::string* out) {
  const std::size_t colon = entry.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  const std::string scheme = Lower(entry.substr(0, colon));
  const std::string rest = entry.substr(colon + 3);
  if (scheme == "direct") {
    out->clear();
    return true;
  }
  // The account (if any), host and port: a path or query of an entry is
  // dropped.
  const std::string hostPort = rest.substr(0, rest.find_first_of("/?#"));
  // A trailing '@' means an account without a host.
  if (hostPort.empty() || hostPort.back() == '@') return false;
  // A PAC's "SOCKS" means version 4 in the browsers; its "SOCKS5" version 5
  // with names resolved by the proxy.
  const char* curlScheme = scheme == "http"     ? "http"
                           : scheme == "https"  ? "https"
                           : scheme == "socks"  ? "socks4a"
                           : scheme == "socks4" ? "socks4"
                           : scheme == "socks4a" ? "socks4a"
                           : scheme == "socks5" ? "socks5h"
                                                 : nullptr;
  if (!curlScheme) return false;
  *out = std::string(curlScheme) + "://" + hostPort;
  return true;
}

// Keeps the order of the answer and drops entries that cannot be converted. A direct entry stays
// in the list as an empty string.
std::vector<std::string> ProxiesFromResolverAnswer(const std::string& line) {
  std::vector<std::string> proxies;
  for (const std::string& entry : SplitWords(line)) {
    std::string proxy;
    if (CurlProxyFromLibproxy(entry, &proxy)) proxies.push_back(proxy);
  }
  return proxies;
}

std::string ProxyForLog(const std::string& proxy) {
  if (proxy.empty()) return "none (direct)";
  const std::size_t start = proxy.find("://");
  const std::size_t from = start == std::string::npos ? 0 : start + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string::npos || at < from) return proxy;
  return proxy.substr(0, from) + proxy.substr(at + 1);
}

bool ProxyCarriesAccount(const std::string& proxy) {
  const std::size_t start = proxy.find("://");
  return proxy.find('@', start == std::string::npos ? 0 : start + 3) != std::string::npos;
}

// Waits for a resolution in progress, because ResolveProxyRoute holds the same lock while it asks.
void StopProxyResolver(bool forgetTimeOut) {
  std::lock_guard<std::mutex> guard(Lock());
  Process().Stop();
  // The next run looks for the resolver again; a time-out holds for its
  // while unless forgotten.
  g_unavailable = false;
  if (forgetTimeOut) g_quietUntil = {};
}

namespace {
std::atomic<int> g_scopes{0};
}  // namespace

CProxyResolverScope::CProxyResolverScope() { ++g_scopes; }

CProxyResolverScope::~CProxyResolverScope() {
  // The decrement and its result are one atomic step, so of several scopes ending together just
  // one sees zero.
  if (--g_scopes == 0) StopProxyResolver();
}

// An empty string in route.proxies stands for a direct connection; with fromEnvironment set the
// list is left empty. Only the system mode reaches the resolver and its lock.
ProxyRoute ResolveProxyRoute(const ProxySettings& settings, const std::string& address, std::string* note) {
  note->clear();
  ProxyRoute route;
  if (settings.mode == ProxySettings::Mode::None) {
    route.proxies.emplace_back();
    route.source = "no-proxy setting";
    return route;
  }
  if (settings.mode == ProxySettings::Mode::Fixed) {
    std::string proxy = settings.fixedProxy;
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    // A setting that cannot be converted is passed on as it was written.
    if (!CurlProxyFromLibproxy(proxy, &proxy)) proxy = settings.fixedProxy;
    route.proxies.push_back(proxy);
    route.source = "fixed setting";
    return route;
  }
  route.source = "system";
  const std::string program = ResolverProgram();
  if (!IsExecutableFile(program)) {
    route.fromEnvironment = true;
    route.source = "environment";
    return route;
  }
  // Held until the answer is in: there is one socket, and answers carry no mark of their question,
  // so questions must not overlap.
  std::lock_guard<std::mutex> guard(Lock());
  if (g_unavailable) {
    route.fromEnvironment = true;
    route.source = "environment";
    return route;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < g_quietUntil) {
    route.proxies.emplace_back();
    route.source = "system, fallback";
    *note = "the system's proxy configuration did not answer a short while ago; connecting directly";
    return route;
  }
  const long seconds = settings.resolveTimeoutSeconds > 0 ? settings.resolveTimeoutSeconds : 10;
  // Both tries share this deadline, so a restart adds no waiting time.
  const auto deadline = now + std::chrono::seconds(seconds);
  ResolverProcess& process = Process();
  std::string line;
  ResolverProcess::Outcome outcome = ResolverProcess::Outcome::Ended;
  // A resolver that ended on its own (idle) is started again once.
  for (int tries = 0; tries < 2 && outcome == ResolverProcess::Outcome::Ended; ++tries) {
    // A failed start leaves outcome at Ended, which leads to the environment's proxy variables
    // below.
    if (!process.Running() && !process.Start(program)) break;
    outcome = process.Ask(address, deadline, &line);
    // After a time-out the process must go too, or its late answer would be read as the reply to
    // the next address.
    if (outcome != ResolverProcess::Outcome::Answered) process.Stop();
  }
  if (outcome == ResolverProcess::Outcome::TimedOut) {
    // Reads the clock again because now dates from before the wait.
    g_quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(kQuietSeconds);
    route.proxies.emplace_back();
    route.source = "system, fallback";
    *note = "the system's proxy configuration (PAC script or WPAD) gave no answer within " + std::to_string(seconds) +
            " seconds; connecting directly";
    return route;
  }
  if (outcome == ResolverProcess::Outcome::Ended) {
    // No libproxy: the proxy variables, as libcurl reads them, from now on.
    g_unavailable = true;
    route.fromEnvironment = true;
    route.source = "environment";
    *note = "the proxy resolver could not run (is libproxy installed?); the proxy variables of the environment are used";
    return route;
  }
  route.proxies = ProxiesFromResolverAnswer(line);
  if (route.proxies.empty()) {
    // Nothing usable becomes one direct entry, so an answered question never returns an empty
    // list.
    route.proxies.emplace_back();
    *note = "the system's proxy configuration gave nothing usable (\"" + line.substr(0, 200) + "\"); connecting directly";
  }
  return route;
}

}  // namespace platform
