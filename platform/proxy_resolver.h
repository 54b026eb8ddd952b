// Which proxy a request goes through.
//
// By default the system's configuration as the desktop has it, asked per
// address of libproxy through the program veska-proxy-resolver (installed
// next to the programs): the proxy variables of the environment, GNOME's or
// KDE's proxy settings, a PAC script from a URL, WPAD, and the bypass lists.
// libproxy and the JavaScript engine of its PAC plug-in run in that process,
// started when the first request needs it and ended when the last
// CProxyResolverScope ends (or after a minute without a question), so the
// programs load neither. A resolution that takes longer than its bound (a PAC script that
// never ends, a PAC address that does not answer) ends the resolver process;
// the request then goes direct, as a desktop does, and the system
// configuration is left alone for a while (kQuietSeconds) so that every
// download of a search does not wait again. Without the resolver (libproxy
// not installed) libcurl reads the proxy variables of the environment itself.
//
// A machine setting can force one proxy for every request, or none.
//
//   VESKA_PROXY_RESOLVER   the resolver program to start instead of the one
//                          next to the running program (only in a hermetic
//                          root, VESKA_ROOT set: tests)
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProxySettings {
  enum class Mode { System, Fixed, None };
  Mode mode = Mode::System;
  std::string fixedProxy;             // Mode::Fixed: "host:port" or "http://host:port"
  long resolveTimeoutSeconds = 10;    // the most one resolution may take
};

// The proxies to try for one address, in order; an empty entry is a direct
// connection. fromEnvironment: no resolver was there, and libcurl takes the
// proxy variables itself (proxies is empty then).
struct ProxyRoute {
  std::vector<std::string> proxies;
  bool fromEnvironment = false;
  const char* source = "";  // "system", "fixed setting", "no-proxy setting", "environment", "system, fallback"
};

// The route for address (absolute http or https). Never fails: what cannot
// be resolved in time goes direct, and the reason is in *note (empty when
// all went well), for the caller's log.
ProxyRoute ResolveProxyRoute(const ProxySettings& settings, const std::string& address, std::string* note);

// A proxy as libproxy spells it ("direct://", "http://h:p", "socks://h:p",
// "socks5://h:p" ...) in libcurl's form: "" for direct, "http://h:p",
// "socks4://h:p" ...; false for a kind libcurl cannot use.
bool CurlProxyFromLibproxy(const std::string& entry, std::string* out);

// The proxies of one answer line of the resolver (libproxy's entries
// separated by blanks), in libcurl's form and order; entries libcurl cannot
// use are left out. Empty when nothing in the line is usable.
std::vector<std::string> ProxiesFromResolverAnswer(const std::string& line);

// A proxy for the log: the account of "scheme://user:password@host:port"
// left out; "none (direct)" for "".
std::string ProxyForLog(const std::string& proxy);
// Whether the proxy names an account of its own ("user:password@").
bool ProxyCarriesAccount(const std::string& proxy);

// Ends the resolver process, if one runs; with forgetTimeOut the next
// request asks the configuration again even within kQuietSeconds of a
// time-out (tests: each starts afresh).
void StopProxyResolver(bool forgetTimeOut = false);

// While one lives (on any thread) a resolver process that was started stays
// for the next request; when the last one ends, it is ended. A download
// holds one, and so does a search (through CConnectionReuse), so the
// resolver lives for one search or one download and never idles in a
// resident program.
class CProxyResolverScope {
 public:
  CProxyResolverScope();
  ~CProxyResolverScope();
  CProxyResolverScope(const CProxyResolverScope&) = delete;
  CProxyResolverScope& operator=(const CProxyResolverScope&) = delete;
};

}  // namespace platform
