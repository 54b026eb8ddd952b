// The proxy resolver program of the build (platform/proxy_resolver), for
// VESKA_PROXY_RESOLVER: in the build folder it is not next to the programs.
#pragma once

#include <string>

#include "support/build_paths.h"

namespace veska_test {

inline std::string ProxyResolverProgram() {
  return (BinaryDir() / "platform" / "proxy_resolver" / "veska-proxy-resolver").string();
}

}  // namespace veska_test
