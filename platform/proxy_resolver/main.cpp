// veska-proxy-resolver: which proxies an address goes through, as the system
// is configured (libproxy: the environment, the desktop's proxy settings, a
// PAC script, WPAD, the bypass lists). The programs ask it one address at a
// time instead of loading libproxy themselves, so that libproxy and the
// JavaScript engine of its PAC plug-in never enter the programs, and a PAC
// script that never ends can be ended: the asking program kills this process
// when it does not answer in time.
//
// Questions: one absolute address per line on standard input. Answers: one
// line per question, the proxies in the order to try, separated by blanks, as
// libproxy spells them ("direct://", "http://host:port", "socks://host:port").
// Ends at the end of the input, or after a minute without a question.
// Exit code 3: libproxy cannot be loaded.
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct pxProxyFactory;

struct Libproxy {
  pxProxyFactory* (*factoryNew)();
  char** (*getProxies)(pxProxyFactory*, const char*);
  void (*freeProxies)(char**);  // 0.4.16 and later; else free() each
  void (*factoryFree)(pxProxyFactory*);
};

bool Load(Libproxy* l) {
  void* handle = ::dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return false;
  l->factoryNew = reinterpret_cast<pxProxyFactory* (*)()>(::dlsym(handle, "px_proxy_factory_new"));
  l->getProxies =
      reinterpret_cast<char** (*)(pxProxyFactory*, const char*)>(::dlsym(handle, "px_proxy_factory_get_proxies"));
  l->freeProxies =
      reinterpret_cast<void (*)(char**)>(::dlsym(handle, "px_proxy_factory_free_proxies"));
  l->factoryFree = reinterpret_cast<void (*)(pxProxyFactory*)>(::dlsym(handle, "px_proxy_factory_free"));
  return l->factoryNew && l->getProxies && l->factoryFree;
}

constexpr int kIdleMs = 60 * 1000;
constexpr std::size_t kMaxLine = 64 * 1024;

bool WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Answer(const Libproxy& l, pxProxyFactory* factory, const std::string& address) {
  char** proxies = l.getProxies(factory, address.c_str());
  std::string line;
  for (char** p = proxies; p && *p; ++p) {
    // An entry is one word; anything else is not an address to try.
    if (!**p || std::strpbrk(*p, " \t\r\n")) continue;
    if (!line.empty()) line.push_back(' ');
    line.append(*p);
  }
  if (proxies && l.freeProxies) {
    l.freeProxies(proxies);
  } else if (proxies) {
    for (char** p = proxies; *p; ++p) std::free(*p);
    std::free(proxies);
  }
  if (line.empty()) line = "direct://";
  line.push_back('\n');
  return line;
}

// libproxy 0.4 reads GNOME's settings only when DESKTOP_SESSION is "gnome"
// or "gnome-wayland"; GNOME sessions by other names (gnome-xorg, ubuntu, a
// classic session) say so in XDG_CURRENT_DESKTOP, a list of desktop names.
void NameGnomeSession() {
  const char* session = std::getenv("DESKTOP_SESSION");
  if (session && (std::strcmp(session, "gnome") == 0 || std::strcmp(session, "gnome-wayland") == 0)) return;
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return;
  const std::string list = std::string(":") + desktops + ":";
  if (list.find(":GNOME:") != std::string::npos) ::setenv("DESKTOP_SESSION", "gnome", 1);
}

}  // namespace

int main() {
  NameGnomeSession();
  Libproxy l{};
  if (!Load(&l)) return 3;
  pxProxyFactory* factory = l.factoryNew();
  if (!factory) return 3;
  std::string pending;
  char buffer[4096];
  for (;;) {
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string address = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (!address.empty() && address.back() == '\r') address.pop_back();
      if (!WriteAll(Answer(l, factory, address))) return 0;
    }
    if (pending.size() > kMaxLine) return 2;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, kIdleMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  l.factoryFree(factory);
  return 0;
}
