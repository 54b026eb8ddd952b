// Parses arbitrary bytes as a version resource (VS_VERSIONINFO); every read
// must stay inside the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pe_version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exactly sized: overruns are caught
  platform::PeVersionInfo info;
  if (platform::ParsePeVersionInfo(copy.data(), copy.size(), &info)) {
    volatile std::size_t sink = info.ProductVersionText().size() + info.Text(L"ProductName").size();
    (void)sink;
  }
  return 0;
}
