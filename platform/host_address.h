// The IPv4 addresses a host name resolves to, for log lines.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The addresses in dotted form, in the resolver's order; empty when the name
// does not resolve.
std::vector<std::wstring> ResolveIPv4Addresses(const std::string& host);

}  // namespace platform
