#include "platform/network_warm_up.h"

#include <system_error>

#include "platform/curl_library.h"
#include "platform/system_roots.h"

namespace platform {

CNetworkWarmUp::CNetworkWarmUp() {
  try {
    m_thread = std::thread([] {
      // The certificates first: the program loads libcurl itself as soon as
      // it downloads, and reads the certificates only once connected.
      ReadSystemRoots();
      LoadCurlLibrary();
    });
  } catch (const std::system_error&) {
    // Without a helper each is done when first needed, as without a warm-up.
  }
}

CNetworkWarmUp::~CNetworkWarmUp() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace platform
