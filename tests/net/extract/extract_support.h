// Helpers of the extraction tests: files, folder listings and cabinets made
// with gcab.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace extract_test {

namespace fs = std::filesystem;

inline void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void WriteText(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}
inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::string s = ReadText(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}
// Every entry below root, relative, with '/' and a trailing '/' for folders.
inline std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).generic_string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.insert(rel);
  }
  return out;
}
// gcab -c [-z] cab files... run inside dir (paths without quotes: test roots only).
inline bool MakeGcab(const fs::path& dir, const fs::path& cab, const std::vector<std::string>& files, bool zip = true) {
  std::string cmd = "cd '" + dir.string() + "' && gcab -c " + (zip ? "-z " : "") + "'" + cab.string() + "'";
  for (const auto& f : files) cmd += " '" + f + "'";
  cmd += " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace extract_test
