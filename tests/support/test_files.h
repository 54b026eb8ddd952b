// Whole files as byte strings, for tests.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace veska_test {

// Writes bytes to path, creating the parent folders; false on failure.
inline bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The bytes of path; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// Every regular file below dir, by its path relative to dir -> its bytes.
inline std::map<std::string, std::string> FileTree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out[std::filesystem::relative(it->path(), dir).string()] = ReadBytes(it->path());
  return out;
}

// The names of the entries directly in dir.
inline std::set<std::string> EntryNames(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace veska_test
