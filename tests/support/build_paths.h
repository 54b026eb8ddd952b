// The build and source folders of the running test program, found from its
// own path: the build folder is the nearest folder above it that holds
// CMakeCache.txt, whose CMAKE_HOME_DIRECTORY names the sources.
// VESKA_BINARY_DIR and VESKA_SOURCE_DIR override them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace veska_test {

inline std::filesystem::path BinaryDir() {
  if (const char* env = std::getenv("VESKA_BINARY_DIR"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) return dir;
  }
  return std::filesystem::current_path(ec);
}

inline std::filesystem::path SourceDir() {
  if (const char* env = std::getenv("VESKA_SOURCE_DIR"); env && *env) return env;
  std::ifstream cache(BinaryDir() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
  }
  return {};
}

}  // namespace veska_test
