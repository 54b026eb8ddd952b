// A tiny writer of stored (uncompressed) cabinets, for tests that need names
// or damage that no cabinet tool would produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veska_test {

struct CabEntry {
  std::string name;  // written as is (bytes), NUL-terminated
  std::string data;
  std::uint16_t attribs = 0;
};

inline void PutU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void SetU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One folder, no compression, data blocks of up to 32768 bytes, no checksums.
inline std::vector<std::uint8_t> MakeStoredCab(const std::vector<CabEntry>& entries) {
  std::string stream;
  for (const CabEntry& e : entries) stream += e.data;
  const std::size_t blockCount = stream.empty() ? 0 : (stream.size() + 32767) / 32768;

  std::vector<std::uint8_t> b = {'M', 'S', 'C', 'F'};
  PutU32(b, 0);
  PutU32(b, 0);  // cbCabinet, set below
  PutU32(b, 0);
  PutU32(b, 0);  // coffFiles, set below
  PutU32(b, 0);
  b.push_back(3);
  b.push_back(1);
  PutU16(b, 1);  // folders
  PutU16(b, static_cast<std::uint16_t>(entries.size()));
  PutU16(b, 0);  // flags
  PutU16(b, 0x1234);
  PutU16(b, 0);
  // CFFOLDER
  const std::size_t folderAt = b.size();
  PutU32(b, 0);  // coffCabStart, set below
  PutU16(b, static_cast<std::uint16_t>(blockCount));
  PutU16(b, 0);  // no compression
  SetU32(b, 16, static_cast<std::uint32_t>(b.size()));
  std::uint32_t offset = 0;
  for (const CabEntry& e : entries) {
    PutU32(b, static_cast<std::uint32_t>(e.data.size()));
    PutU32(b, offset);
    PutU16(b, 0);       // folder 0
    PutU16(b, 0x5821);  // 2024-01-01
    PutU16(b, 0);
    PutU16(b, e.attribs);
    b.insert(b.end(), e.name.begin(), e.name.end());
    b.push_back(0);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  SetU32(b, folderAt, static_cast<std::uint32_t>(b.size()));
  for (std::size_t i = 0; i < blockCount; ++i) {
    const std::size_t start = i * 32768;
    const std::size_t n = std::min<std::size_t>(32768, stream.size() - start);
    PutU32(b, 0);  // no checksum
    PutU16(b, static_cast<std::uint16_t>(n));
    PutU16(b, static_cast<std::uint16_t>(n));
    b.insert(b.end(), stream.begin() + static_cast<long>(start), stream.begin() + static_cast<long>(start + n));
  }
  SetU32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

}  // namespace veska_test
