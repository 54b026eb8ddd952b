/*
 * Asks the system resolver for a host's IPv4 addresses and turns them into dotted text; a failed
 * lookup gives an empty list, not an error.
 */
#include "platform/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/strformat.h"

namespace platform {

std::vector<std::wstring> ResolveIPv4Addresses(const std::string& host) {
  std::vector<std::wstring> addresses;
  if (host.empty()) return addresses;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return addresses;
  for (addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || !ai->ai_addr) continue;
    char dotted[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    if (!::inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted)) continue;
    addresses.push_back(FromUtf8(dotted));
  }
  ::freeaddrinfo(result);
  return addresses;
}

}  // namespace platform
