// A minimal PE image (PE32 or PE32+) with one ".rsrc" section that holds one
// resource (type, name, language 0x0411), for tests of the resource reader
// and of the package extraction. Not runnable and not signed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veska_test {

struct PeOptions {
  bool pe32plus = false;
  bool withResource = true;
  std::uint16_t typeId = 10;       // RT_RCDATA
  std::u16string name = u"CABINET";
  std::vector<std::uint8_t> data;  // the resource's bytes
};

inline std::vector<std::uint8_t> MakePeWithResource(const PeOptions& o) {
  auto u16 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  auto u32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const std::uint32_t kRsrcRva = 0x1000, kRawOffset = 0x200;
  // The resource section.
  std::vector<std::uint8_t> r(88 + 2 + 2 * o.name.size());
  while (r.size() % 8) r.push_back(0);
  const std::uint32_t dataRel = static_cast<std::uint32_t>(r.size());
  r.insert(r.end(), o.data.begin(), o.data.end());
  while (r.size() % 0x200) r.push_back(0);
  u16(r, 14, 1);                                  // root: one id entry
  u32(r, 16, o.typeId);
  u32(r, 20, 0x80000000u | 24);
  u16(r, 24 + 12, 1);                             // type dir: one named entry
  u32(r, 24 + 16, 0x80000000u | 88);
  u32(r, 24 + 20, 0x80000000u | 48);
  u16(r, 48 + 14, 1);                             // name dir: one language
  u32(r, 48 + 16, 0x0411);
  u32(r, 48 + 20, 72);
  u32(r, 72, kRsrcRva + dataRel);                 // data entry
  u32(r, 76, static_cast<std::uint32_t>(o.data.size()));
  u16(r, 88, static_cast<std::uint16_t>(o.name.size()));
  for (std::size_t i = 0; i < o.name.size(); ++i) u16(r, 90 + 2 * i, o.name[i]);

  const std::uint16_t optSize = o.pe32plus ? 240 : 224;
  std::vector<std::uint8_t> b(kRawOffset, 0);
  b[0] = 'M';
  b[1] = 'Z';
  u32(b, 0x3C, 0x40);
  b[0x40] = 'P';
  b[0x41] = 'E';
  const std::size_t coff = 0x44;
  u16(b, coff, o.pe32plus ? 0x8664 : 0x14C);
  u16(b, coff + 2, 1);
  u16(b, coff + 16, optSize);
  u16(b, coff + 18, 0x0102);
  const std::size_t opt = coff + 20;
  u16(b, opt, o.pe32plus ? 0x20B : 0x10B);
  const std::size_t countOff = o.pe32plus ? 108 : 92, dirOff = o.pe32plus ? 112 : 96;
  u32(b, opt + 32, 0x1000);                       // section alignment
  u32(b, opt + 36, 0x200);                        // file alignment
  u32(b, opt + 56, kRsrcRva + static_cast<std::uint32_t>(r.size()));  // size of image
  u32(b, opt + 60, kRawOffset);                   // size of headers
  u32(b, opt + countOff, 16);
  if (o.withResource) {
    u32(b, opt + dirOff + 16, kRsrcRva);
    u32(b, opt + dirOff + 20, static_cast<std::uint32_t>(r.size()));
  }
  const std::size_t sec = opt + optSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[sec + i] = static_cast<std::uint8_t>(name[i]);
  u32(b, sec + 8, static_cast<std::uint32_t>(r.size()));
  u32(b, sec + 12, kRsrcRva);
  u32(b, sec + 16, static_cast<std::uint32_t>(r.size()));
  u32(b, sec + 20, kRawOffset);
  u32(b, sec + 36, 0x40000040u);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

}  // namespace veska_test
