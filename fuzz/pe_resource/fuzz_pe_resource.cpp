// Looks for the CABINET resource in arbitrary bytes; a found resource must lie
// inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/pe_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly sized: overruns are caught
  platform::IsPeImage(copy.data(), copy.size());
  platform::PeResourceLocation loc;
  if (platform::FindPeResource(copy.data(), copy.size(), platform::RT_RCDATA_ID, L"CABINET", &loc)) {
    if (loc.offset > copy.size() || loc.size > copy.size() - loc.offset) std::abort();
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < loc.size; i += 512) sink ^= copy[loc.offset + i];
    (void)sink;
  }
  return 0;
}
