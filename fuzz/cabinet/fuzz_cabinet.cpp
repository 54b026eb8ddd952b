// Expands arbitrary bytes as a cabinet into a fresh temp folder and checks
// that nothing was written outside it, that a failed expansion left the
// target empty, and that a successful one left no staging folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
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
  static const std::regex staging(R"(\.VSK[0-9A-F]{16}\.TMP)");
  const fs::path target = base / "target";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::create_directories(target);
  platform::CabinetOptions limits;
  limits.maxTotalBytes = 16u << 20;
  limits.maxFiles = 512;
  const LONG rc = platform::ExpandCabinetBytes(data, size, platform::FromUtf8(target.string()), nullptr, limits);
  // Only the target folder may exist below base.
  for (const auto& entry : fs::directory_iterator(base))
    if (entry.path() != target) std::abort();
  if (rc != ERROR_SUCCESS && !fs::is_empty(target)) std::abort();  // a failure left something behind
  for (const auto& entry : fs::directory_iterator(target))
    if (std::regex_match(entry.path().filename().string(), staging)) std::abort();  // the staging folder stayed
  return 0;
}
