// Where widget tests save screenshots for a person to look at:
// $VESKA_SCREENSHOT_DIR when set (a run whose build folder it may not write,
// e.g. the suite run as another user), else <build>/screenshots.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/build_paths.h"

namespace veska_test {

// The folder, created when missing.
inline std::filesystem::path ScreenshotDir() {
  const char* env = std::getenv("VESKA_SCREENSHOT_DIR");
  std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                          : BinaryDir() / "screenshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace veska_test
