// Expands arbitrary bytes as a cabinet into a fresh temp folder and checks
// that nothing was written outside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/cabinet.h"
#include "platform/strformat.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fs::path base = [] {
    std::string tmpl = (fs::temp_directory_path() / "fuzz-cab-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    return fs::path(made);
  }();
  const fs::path target = base / "target";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(target);
  platform::CabinetOptions limits;
  limits.maxTotalBytes = 16u << 20;
  limits.maxFiles = 512;
  platform::ExpandCabinetBytes(data, size, platform::FromUtf8(target.string()), nullptr, limits);
  // Only the target folder may exist below base.
  for (const auto& entry : fs::directory_iterator(base))
    if (entry.path() != target) std::abort();
  for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename().string().rfind(".VSK", 0) == 0) std::abort();  // a temp file left behind
  return 0;
}
