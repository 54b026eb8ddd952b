// An answer line of veska-proxy-resolver as the download reads it: the
// entries libproxy spelled (from a PAC script's return value, the desktop's
// settings or the environment), turned into libcurl's proxies, and each of
// them as the log shows it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/proxy_resolver.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> proxies = platform::ProxiesFromResolverAnswer(line);
  for (const std::string& proxy : proxies) {
    // Direct, or a scheme libcurl knows with a host part and no blank, path or query.
    if (proxy.empty()) continue;
    if (!(StartsWith(proxy, "http://") || StartsWith(proxy, "https://") || StartsWith(proxy, "socks4://") ||
          StartsWith(proxy, "socks4a://") || StartsWith(proxy, "socks5h://")))
      __builtin_trap();
    const std::string hostPort = proxy.substr(proxy.find("://") + 3);
    if (hostPort.empty() || hostPort.find_first_of(" /?#") != std::string::npos || hostPort.back() == '@')
      __builtin_trap();
    // The log never shows an account.
    const std::string shown = platform::ProxyForLog(proxy);
    if (platform::ProxyCarriesAccount(shown)) __builtin_trap();
    if (!platform::ProxyCarriesAccount(proxy) && shown != proxy) __builtin_trap();
  }
  // One entry on its own reads as it does within a line.
  std::string single;
  if (platform::CurlProxyFromLibproxy(line, &single) && line.find(' ') == std::string::npos &&
      (proxies.size() != 1 || proxies[0] != single))
    __builtin_trap();
  return 0;
}
