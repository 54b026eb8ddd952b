// Authenticode parsing of PE images and cabinets from arbitrary bytes: the
// container parsers, the PKCS#7 and SpcIndirectDataContent decoding and the
// digest ranges must never read out of bounds or crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    ::setenv("VESKA_SYSTEM_ROOTS", "0", 1);  // keep each run cheap and hermetic
    ::setenv("VESKA_ROOT", "/nonexistent-veska-fuzz", 1);
    return true;
  }();
  (void)once;
  platform::AuthenticodeSigner signer;
  platform::VerifyAuthenticodeBuffer(data, size, &signer);
  return 0;
}
