// Generates realistic update-information files (root tavrinOnlineUpdate, one
// NorrelModule per module) in CP932 for benchmarks: ids, Japanese names and
// descriptions, typed paths and info addresses, sizes, last write times,
// importance, compression type and one to three target entries per module.
// The output is deterministic for a given count and seed.
//
//   std::string xml = veska_bench::GenerateUpdateInfoFile(20000);  // ~5 MB
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace veska_bench {

struct UpdateInfoGeneratorOptions {
  int modules = 20000;
  std::uint32_t seed = 1;
  std::uint64_t firstId = 0x0000000100000000ull;
  bool declaration = true;
};

namespace detail {

// Japanese texts as CP932 bytes.
inline const char* const kNames[] = {
    "\x8f\x43\x90\xb3\x83\x76\x83\x8d\x83\x4f\x83\x89\x83\x80",                  // 修正プログラム
    "\x83\x5a\x83\x4c\x83\x85\x83\x8a\x83\x65\x83\x42\x8d\x58\x90\x56",          // セキュリティ更新
    "\x93\xfa\x96\x7b\x8c\xea\x94\xc5\x20\x95\x5c\x8e\xa6\x8f\x43\x90\xb3",      // 日本語版 表示修正
};
inline const char kDescription[] =
    "\x82\xb1\x82\xcc\x83\x82\x83\x57\x83\x85\x81\x5b\x83\x8b\x82\xcd\x90\xbb\x95\x69\x82\xcc\x95\x73"
    "\x8b\xef\x8d\x87\x82\xf0\x8f\x43\x90\xb3\x82\xb5\x82\xdc\x82\xb7\x81\x42";  // このモジュールは製品の不具合を修正します。
inline const char* const kTypes[] = {"patch", "update", "service"};
inline const char* const kFolders[] = {"Tavrin", "Tavrin\\Common", "Tavrin\\Bin"};

inline std::uint32_t Next(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

}  // namespace detail

inline std::string GenerateUpdateInfoFile(const UpdateInfoGeneratorOptions& options) {
  std::string out;
  out.reserve(static_cast<std::size_t>(options.modules) * 270 + 128);
  if (options.declaration) out += "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n";
  out += "<tavrinOnlineUpdate>\n";
  std::uint32_t state = options.seed ? options.seed : 1;
  char buf[512];
  for (int i = 0; i < options.modules; ++i) {
    const std::uint32_t r = detail::Next(state);
    const unsigned long long id = options.firstId + static_cast<unsigned long long>(i);
    std::snprintf(buf, sizeof buf,
                  "<NorrelModule type=\"%s\">\n\t<id>%016llx</id>\n\t<name>%s %d</name>\n"
                  "\t<path type=\"tvdl01\">m/%llx.exe</path>\n\t<size>%u</size>\n"
                  "\t<lastWriteTime>20%02u.%u.%u %u:%02u</lastWriteTime>\n",
                  detail::kTypes[r % 3], id, detail::kNames[(r >> 2) % 3], i, id, 10000 + (r % 50000000),
                  5 + (r >> 4) % 15, 1 + (r >> 8) % 12, 1 + (r >> 12) % 28, (r >> 16) % 24, (r >> 20) % 60);
    out += buf;
    if (i % 8 == 0) {
      out += "\t<description>";
      out += detail::kDescription;
      out += " &amp; OK</description>\n";
    }
    if (i % 4 == 0) {
      std::snprintf(buf, sizeof buf, "\t<info type=\"tvdl03\">info/%d.html</info>\n", i);
      out += buf;
    }
    if (i % 16 == 0) out += "\t<importance>2</importance>\n\t<compressionType>cab</compressionType>\n";
    const int targets = 1 + (i % 8 == 0 ? 1 : 0);
    for (int t = 0; t < targets; ++t) {
      std::snprintf(buf, sizeof buf,
                    "\t<target type=\"file\" folder=\"%s\" name=\"tv%d.dll\" version=\"1.0.%d.%d\"/>\n",
                    detail::kFolders[(r + static_cast<unsigned>(t)) % 3], t, t, i % 1000);
      out += buf;
    }
    out += "</NorrelModule>\n";
  }
  out += "</tavrinOnlineUpdate>\n";
  return out;
}

inline std::string GenerateUpdateInfoFile(int modules, std::uint32_t seed = 1) {
  UpdateInfoGeneratorOptions options;
  options.modules = modules;
  options.seed = seed;
  return GenerateUpdateInfoFile(options);
}

// Writes the bytes to path; false on failure.
inline bool WriteGeneratedFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace veska_bench
