#include "platform/pe_version_info.h"

#include <algorithm>
#include <vector>

#include "platform/pe_resource.h"
#include "platform/reg_hive.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::uint32_t kMaxVersionResource = 64 * 1024;  // far above any real one

// One block of the resource: wLength, wValueLength, wType, a NUL-terminated
// UTF-16 key, padding to 32 bits, the value, padding, then the children up
// to wLength. Offsets are from the resource's start, which is 32-bit aligned.
struct Block {
  std::size_t start = 0, end = 0;          // the whole block
  std::wstring key;
  std::size_t value = 0, valueBytes = 0;   // the value's bytes
  std::size_t children = 0;                // the first child
};

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t(3); }

bool ReadBlock(const std::uint8_t* data, std::size_t limit, std::size_t at, Block* out) {
  if (at > limit || limit - at < 6) return false;
  const std::size_t length = U16(data + at), valueLength = U16(data + at + 2), type = U16(data + at + 4);
  if (length < 6 || length > limit - at || type > 1) return false;
  out->start = at;
  out->end = at + length;
  out->key.clear();
  std::size_t p = at + 6;
  for (;;) {
    if (p + 2 > out->end) return false;
    const std::uint16_t c = U16(data + p);
    p += 2;
    if (c == 0) break;
    if (out->key.size() >= 64) return false;
    out->key.push_back(static_cast<wchar_t>(c));
  }
  p = Align4(p);
  // Text values count UTF-16 units (with the terminator), binary ones bytes.
  // (writers differ in how they count a text's terminator, so a text is
  // cut at the block's end; the text itself ends at its first zero).
  if (p > out->end) return false;
  out->valueBytes = type == 1 ? std::min<std::size_t>(valueLength * 2u, out->end - p) : valueLength;
  if (out->valueBytes > out->end - p) return false;
  out->value = p;
  out->children = std::min(Align4(p + out->valueBytes), out->end);
  return true;
}

}  // namespace

std::wstring PeVersionInfo::ProductVersionText() const {
  if (!hasFixedInfo) return {};
  return Format(L"%d.%d.%d.%d", productVersion[0], productVersion[1], productVersion[2], productVersion[3]);
}

std::wstring PeVersionInfo::Text(const std::wstring& key) const {
  const auto it = strings.find(key);
  return it == strings.end() ? std::wstring() : it->second;
}

bool ParsePeVersionInfo(const std::uint8_t* data, std::size_t size, PeVersionInfo* out) {
  *out = PeVersionInfo{};
  Block root;
  if (!data || !ReadBlock(data, size, 0, &root) || root.key != L"VS_VERSION_INFO") return false;
  if (root.valueBytes != 0) {
    if (root.valueBytes < kFixedInfoSize) return false;
    const std::uint8_t* fixed = data + root.value;
    const std::uint32_t signature = U16(fixed) | (std::uint32_t(U16(fixed + 2)) << 16);
    if (signature != kFixedInfoSignature) return false;
    // dwFileVersionMS/LS at 8, dwProductVersionMS/LS at 16: high word first.
    const std::size_t at[2] = {8, 16};
    std::uint16_t* parts[2] = {out->fileVersion, out->productVersion};
    for (int v = 0; v < 2; ++v) {
      parts[v][0] = U16(fixed + at[v] + 2);
      parts[v][1] = U16(fixed + at[v]);
      parts[v][2] = U16(fixed + at[v] + 6);
      parts[v][3] = U16(fixed + at[v] + 4);
    }
    out->hasFixedInfo = true;
  }
  // Children: StringFileInfo (its first StringTable's Strings) and VarFileInfo.
  bool tableRead = false;
  for (std::size_t at = root.children; at < root.end;) {
    Block info;
    if (!ReadBlock(data, root.end, at, &info)) return false;
    if (info.key == L"StringFileInfo" && !tableRead) {
      Block table;
      if (info.children < info.end) {
        if (!ReadBlock(data, info.end, info.children, &table)) return false;
        for (std::size_t s = table.children; s < table.end;) {
          Block text;
          if (!ReadBlock(data, table.end, s, &text)) return false;
          out->strings.emplace(text.key, Utf16LeText(data + text.value, text.valueBytes));
          s = Align4(text.end);
        }
        tableRead = true;
      }
    }
    at = Align4(info.end);
  }
  return true;
}

bool ReadSignedPeVersionInfo(const CFileHandle& file, PeVersionInfo* out) {
  *out = PeVersionInfo{};
  PeResourceLocation location;
  if (!FindSignedPeResource(file, RT_VERSION_ID, 1, &location) || location.size > kMaxVersionResource) return false;
  std::vector<std::uint8_t> bytes(location.size);
  if (!bytes.empty() && !file.ReadAt(location.offset, bytes.data(), bytes.size())) return false;
  return ParsePeVersionInfo(bytes.data(), bytes.size(), out);
}

}  // namespace platform
