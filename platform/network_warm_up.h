// CNetworkWarmUp: what the first download of a program needs and takes long
// to get ready, got ready on a helper thread while the program does other
// work: libcurl and the libraries it brings are loaded, and the system's
// trusted certificates are read. A program about to download makes one;
// whoever needs either first waits for the helper rather than doing the work
// a second time. The destructor waits for the helper.
#pragma once

#include <thread>

namespace platform {

class CNetworkWarmUp {
 public:
  CNetworkWarmUp();
  ~CNetworkWarmUp();
  CNetworkWarmUp(const CNetworkWarmUp&) = delete;
  CNetworkWarmUp& operator=(const CNetworkWarmUp&) = delete;

 private:
  std::thread m_thread;
};

}  // namespace platform
