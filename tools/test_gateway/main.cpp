// veska_test_gateway: a stand-in for the vendor's download gateway on loopback.
//
// Serves the files below --root at the same paths as the gateway
// ("/download/tvupdate/nr_<key>.cab", "/download/<file>"), over HTTPS (or plain
// HTTP with --plain), and injects faults per path or for every path.
//
//   veska_test_gateway --root DIR --cert PEM --key PEM [--port N] [--bind ADDR]
//                      [--plain] [--fault PATH=KIND[:ARG][*COUNT]]... [--control-stdin]
//
// On start it prints one line "PORT <n>" on stdout and flushes it.
//
// Fault kinds (PATH "*" applies to every path without its own fault):
//   status:CODE        answer CODE (default 503) with a short text body
//   no-length          chunked body, no Content-Length
//   close-delimited    body ended by closing the connection, no Content-Length
//   bad-length:TEXT    "Content-Length: TEXT" (default "abc")
//   long-length:N      Content-Length N bytes (default 1024) larger than the body
//   drop:N             declare the full length, send N bytes (default half), close
//   stall:N            declare the full length, send N bytes (default half), then
//                      send nothing more (until the client goes or 10 minutes pass)
//   slow:BPS           send the body at about BPS bytes per second
//   no-range           ignore a Range header: the whole body with 200, and no
//                      "Accept-Ranges" (a server that cannot resume)
// Without a fault a request with one "Range: bytes=N-" range is answered 206
// with the rest of the file (a dropped or stalled body then starts at N), and
// every file is served with "Accept-Ranges: bytes".
// COUNT limits a fault to the next COUNT requests of its path.
//
// Run-time control (HTTP, same port; POST with a body, even an empty one, or GET):
//   POST /__control/fault?path=P&kind=K[&arg=A][&count=N]
//   POST /__control/clear[?path=P]
//   GET  /__control/hits?path=P        -> number of requests for P
//   GET  /__control/ranges?path=P      -> number of those with a Range header
//   GET  /__control/connections        -> number of connections the site's requests came over
//   GET  /__control/ping               -> "pong"
// With --control-stdin the same commands come as lines on stdin
// ("fault P K [A] [N]", "clear [P]", "hits P", "ranges P", "connections", "ping"), each answered with one
// line on stdout; end of stdin ends the server.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Fault {
  std::string kind;
  std::string arg;
  long remaining = 0;  // 0 = unlimited
};

class FaultTable {
 public:
  bool Set(const std::string& path, const std::string& kind, const std::string& arg, long count) {
    if (!IsKnownKind(kind)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (kind == "none") {
      faults_.erase(path);
    } else {
      faults_[path] = Fault{kind, arg, count};
    }
    return true;
  }
  void Clear(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (path.empty()) faults_.clear(); else faults_.erase(path);
  }
  // The fault that applies to one request of path, consuming one use of it.
  std::optional<Fault> Take(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(path);
    if (it == faults_.end()) it = faults_.find("*");
    if (it == faults_.end()) return std::nullopt;
    Fault f = it->second;
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
    return f;
  }
  void CountHit(const std::string& path, bool ranged, const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++hits_[path];
    if (ranged) ++ranges_[path];
    clients_.insert(client);
  }
  // How many connections (client address and port) the site's requests came over.
  long Connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(clients_.size());
  }
  long Ranges(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ranges_.find(path);
    return it == ranges_.end() ? 0 : it->second;
  }
  long Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  static bool IsKnownKind(const std::string& k) {
    static const char* kinds[] = {"none", "status", "no-length", "close-delimited", "bad-length",
                                  "long-length", "drop", "stall", "slow", "no-range"};
    return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* x) { return k == x; });
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, long> hits_;
  std::map<std::string, long> ranges_;
  std::set<std::string> clients_;
};

// Woken when the server stops, so stalled bodies end.
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stopping = false;

bool WaitStopFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(g_stopMutex);
  return g_stopCv.wait_for(lock, d, [] { return g_stopping; });
}

long ToLong(const std::string& s, long fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  return (end && *end == '\0') ? v : fallback;
}

// The file below root that a request path names, or nothing. Refuses every
// path that leaves the root.
std::optional<fs::path> ResolveFile(const fs::path& root, const std::string& urlPath) {
  if (urlPath.empty() || urlPath[0] != '/') return std::nullopt;
  if (urlPath.find('\0') != std::string::npos || urlPath.find('\\') != std::string::npos) return std::nullopt;
  fs::path rel = fs::path(urlPath.substr(1)).lexically_normal();
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  fs::path full = root / rel;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return std::nullopt;
  return full;
}

class FileBody {
 public:
  explicit FileBody(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
  }
  ~FileBody() { if (fd_ >= 0) ::close(fd_); }
  bool ok() const { return fd_ >= 0; }
  std::size_t size() const { return size_; }
  // Writes bytes [offset, offset+length) to the sink; false on a read error.
  bool Send(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    std::vector<char> buf(std::min<std::size_t>(length, 256 * 1024));
    while (length > 0) {
      ssize_t n = ::pread(fd_, buf.data(), std::min(buf.size(), length), static_cast<off_t>(offset));
      if (n <= 0) return false;
      if (!sink.write(buf.data(), static_cast<std::size_t>(n))) return false;
      offset += static_cast<std::size_t>(n);
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::size_t size_ = 0;
};

// ranged: the request asks for one range that is honoured; the server
// library then sends that part of what the provider below gives (offsets
// are the file's) under 206 with its Content-Range.
void ServeFile(const fs::path& file, const std::optional<Fault>& fault, bool ranged, httplib::Response& res) {
  auto body = std::make_shared<FileBody>(file);
  if (!body->ok()) {
    res.status = 403;
    res.set_content("forbidden\n", "text/plain");
    return;
  }
  const std::size_t size = body->size();
  const std::string type = "application/octet-stream";
  const std::string kind = fault ? fault->kind : "";
  const std::string arg = fault ? fault->arg : "";
  res.status = ranged ? 206 : 200;
  if (kind != "no-range") res.set_header("Accept-Ranges", "bytes");

  if (kind == "no-length") {
    res.set_chunked_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body->size() && !body->Send(offset, body->size() - offset, sink)) return false;
      sink.done();
      return true;
    });
  } else if (kind == "close-delimited") {
    res.set_header("Connection", "close");
    res.set_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body->size()) body->Send(offset, body->size() - offset, sink);
      return false;  // ends the response by closing the connection
    });
  } else if (kind == "bad-length") {
    res.set_header("Content-Length", arg.empty() ? "abc" : arg);
    res.set_chunked_content_provider(type, [body](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body->size() && !body->Send(offset, body->size() - offset, sink)) return false;
      sink.done();
      return true;
    });
  } else if (kind == "long-length") {
    const std::size_t extra = static_cast<std::size_t>(std::max(1L, ToLong(arg, 1024)));
    res.set_content_provider(size + extra, type,
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < body->size()) body->Send(offset, body->size() - offset, sink);
                               return false;  // close: the promised rest never comes
                             });
  } else if (kind == "drop" || kind == "stall") {
    const long n = ToLong(arg, static_cast<long>(size / 2));
    const std::size_t sendBytes = std::min<std::size_t>(size, static_cast<std::size_t>(std::max(0L, n)));
    const bool stall = kind == "stall";
    // Declare at least one byte more than is sent, so the client waits for it.
    const std::size_t declared = std::max(size, sendBytes + 1);
    res.set_content_provider(declared, type,
                             [body, sendBytes, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < sendBytes && !body->Send(offset, sendBytes - offset, sink)) return false;
                               if (stall) {
                                 // Nothing more, until the client goes away or the server stops.
                                 auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
                                 while (std::chrono::steady_clock::now() < until) {
                                   if (WaitStopFor(std::chrono::milliseconds(200))) break;
                                   if (!sink.is_writable()) break;
                                 }
                               }
                               return false;
                             });
  } else if (kind == "slow") {
    const long bps = std::max(1L, ToLong(arg, 16 * 1024));
    res.set_content_provider(size, type,
                             [body, bps](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Pieces of a tenth of a second's worth.
                               std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(bps / 10));
                               piece = std::min(piece, length);
                               if (!body->Send(offset, piece, sink)) return false;
                               return !WaitStopFor(std::chrono::milliseconds(100));
                             });
  } else if (size == 0) {
    res.set_content("", type);
  } else {
    res.set_content_provider(size, type,
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return body->Send(offset, std::min<std::size_t>(length, 1024 * 1024), sink);
                             });
  }
}

struct Options {
  fs::path root;
  std::string cert, key, bind = "127.0.0.1";
  int port = 0;
  bool plain = false;
  bool controlStdin = false;
  std::vector<std::string> faults;
};

// "PATH=KIND[:ARG][*COUNT]"
bool ParseFaultSpec(const std::string& spec, FaultTable& table) {
  auto eq = spec.rfind('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string path = spec.substr(0, eq);
  std::string rest = spec.substr(eq + 1);
  long count = 0;
  if (auto star = rest.rfind('*'); star != std::string::npos) {
    count = ToLong(rest.substr(star + 1), -1);
    if (count < 0) return false;
    rest = rest.substr(0, star);
  }
  std::string kind = rest, arg;
  if (auto colon = rest.find(':'); colon != std::string::npos) {
    kind = rest.substr(0, colon);
    arg = rest.substr(colon + 1);
  }
  return table.Set(path, kind, arg, count);
}

void Usage() {
  std::cerr << "usage: veska_test_gateway --root DIR [--cert PEM --key PEM | --plain] [--port N]\n"
               "       [--bind ADDR] [--fault PATH=KIND[:ARG][*COUNT]]... [--control-stdin]\n";
}

// One control command; the answer text.
std::string RunControl(FaultTable& table, const std::string& cmd, const std::string& path,
                       const std::string& kind, const std::string& arg, const std::string& count) {
  if (cmd == "ping") return "pong";
  if (cmd == "clear") {
    table.Clear(path);
    return "ok";
  }
  if (cmd == "hits") return std::to_string(table.Hits(path));
  if (cmd == "ranges") return std::to_string(table.Ranges(path));
  if (cmd == "connections") return std::to_string(table.Connections());
  if (cmd == "fault") {
    if (path.empty()) return "error missing path";
    long n = ToLong(count, -1);
    if (n < 0) return "error bad count";
    return table.Set(path, kind, arg, n) ? "ok" : "error unknown kind";
  }
  return "error unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Options opt;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--root") opt.root = next();
    else if (a == "--cert") opt.cert = next();
    else if (a == "--key") opt.key = next();
    else if (a == "--port") opt.port = static_cast<int>(ToLong(next(), -1));
    else if (a == "--bind") opt.bind = next();
    else if (a == "--plain") opt.plain = true;
    else if (a == "--fault") opt.faults.push_back(next());
    else if (a == "--control-stdin") opt.controlStdin = true;
    else {
      Usage();
      return 2;
    }
  }
  std::error_code ec;
  if (opt.root.empty() || !fs::is_directory(opt.root, ec) || opt.port < 0 || opt.port > 65535 ||
      (!opt.plain && (opt.cert.empty() || opt.key.empty()))) {
    Usage();
    return 2;
  }
  opt.root = fs::canonical(opt.root, ec);

  FaultTable table;
  for (const auto& f : opt.faults) {
    if (!ParseFaultSpec(f, table)) {
      std::cerr << "bad fault: " << f << "\n";
      return 2;
    }
  }

  std::unique_ptr<httplib::Server> server;
  if (opt.plain) {
    server = std::make_unique<httplib::Server>();
  } else {
    auto ssl = std::make_unique<httplib::SSLServer>(opt.cert.c_str(), opt.key.c_str());
    if (!ssl->is_valid()) {
      std::cerr << "cannot load certificate or key\n";
      return 1;
    }
    server = std::move(ssl);
  }
  // Stalled and slow bodies hold a worker each; keep plenty.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server->set_read_timeout(30, 0);
  server->set_write_timeout(30, 0);
  // As a real gateway does: a response's header and body written apart must
  // not wait for the client's delayed acknowledgement (a 40 ms stall that
  // struck downloads at random and blurred the benchmarks).
  server->set_tcp_nodelay(true);

  // POST (with a body, even an empty one: curl -d '') or GET.
  auto faultHandler = [&](const httplib::Request& req, httplib::Response& res) {
    std::string r = RunControl(table, "fault", req.get_param_value("path"), req.get_param_value("kind"),
                               req.get_param_value("arg"),
                               req.has_param("count") ? req.get_param_value("count") : "0");
    res.status = r == "ok" ? 200 : 400;
    res.set_content(r + "\n", "text/plain");
  };
  auto clearHandler = [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(RunControl(table, "clear", req.get_param_value("path"), "", "", "") + "\n", "text/plain");
  };
  server->Post("/__control/fault", faultHandler);
  server->Get("/__control/fault", faultHandler);
  server->Post("/__control/clear", clearHandler);
  server->Get("/__control/clear", clearHandler);
  server->Get("/__control/hits", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(RunControl(table, "hits", req.get_param_value("path"), "", "", "") + "\n", "text/plain");
  });
  server->Get("/__control/ranges", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(RunControl(table, "ranges", req.get_param_value("path"), "", "", "") + "\n", "text/plain");
  });
  server->Get("/__control/connections", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(RunControl(table, "connections", "", "", "", "") + "\n", "text/plain");
  });
  server->Get("/__control/ping", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("pong\n", "text/plain");
  });
  server->Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__control/", 0) == 0) {
      res.status = 404;
      return;
    }
    table.CountHit(req.path, req.has_header("Range"), req.remote_addr + ":" + std::to_string(req.remote_port));
    auto fault = table.Take(req.path);
    if (fault && fault->kind == "status") {
      res.status = static_cast<int>(ToLong(fault->arg, 503));
      res.set_content("status " + std::to_string(res.status) + "\n", "text/plain");
      return;
    }
    auto file = ResolveFile(opt.root, req.path);
    if (!file) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    // A server that does not resume answers a range request with the whole
    // body; the library must not cut it either.
    if (fault && fault->kind == "no-range") const_cast<httplib::Request&>(req).ranges.clear();
    ServeFile(*file, fault, req.ranges.size() == 1, res);
  });

  int port = opt.port == 0 ? server->bind_to_any_port(opt.bind.c_str())
                           : (server->bind_to_port(opt.bind.c_str(), opt.port) ? opt.port : -1);
  if (port <= 0) {
    std::cerr << "cannot bind " << opt.bind << ":" << opt.port << "\n";
    return 1;
  }
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  std::thread control;
  if (opt.controlStdin) {
    control = std::thread([&] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, a1, a2, a3, a4;
        in >> cmd >> a1 >> a2 >> a3 >> a4;
        std::string answer;
        if (cmd == "fault") answer = RunControl(table, cmd, a1, a2, a3 == "-" ? "" : a3, a4.empty() ? "0" : a4);
        else answer = RunControl(table, cmd, a1, "", "", "");
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
      }
      {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_stopping = true;
      }
      g_stopCv.notify_all();
      server->stop();
    });
  }
  bool ok = server->listen_after_bind();
  {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stopping = true;
  }
  g_stopCv.notify_all();
  if (control.joinable()) {
    // stdin may still be open when the server stopped for another reason.
    control.detach();
  }
  std::_Exit(ok ? 0 : 1);
}
