// A file of seeded random bytes (incompressible, the same in every run) for
// the download benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace veska_bench {

// Writes sizeMb MiB of random bytes from seed 1 to path.
inline void WriteRandomFile(const std::filesystem::path& path, std::uint64_t sizeMb) {
  std::ofstream f(path, std::ios::binary);
  std::mt19937_64 gen(1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MB
  for (std::uint64_t i = 0; i < sizeMb; ++i) {
    for (auto& v : block) v = gen();
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

}  // namespace veska_bench
