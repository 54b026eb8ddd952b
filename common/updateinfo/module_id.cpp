/*
 * Converts 64-bit ids to fixed-width hexadecimal text and parses such digits back.
 */
#include "common/updateinfo/module_id.h"

namespace {
std::wstring FormatId16(std::uint64_t id, const char* digits) {
  std::wstring out(16, L'0');
  // Fills from the right, lowest four bits first, so small ids come out zero-padded: 0x1A ends in
  // 1a after fourteen zeros.
  for (int i = 15; i >= 0; --i, id >>= 4) out[static_cast<std::size_t>(i)] = static_cast<wchar_t>(digits[id & 0xf]);
  return out;
}
}  // namespace

std::wstring FormatIdLower(std::uint64_t id) { return FormatId16(id, "0123456789abcdef"); }
std::wstring FormatIdUpper(std::uint64_t id) { return FormatId16(id, "0123456789ABCDEF"); }

bool ParseIdDigits(std::string_view text, bool lowerOnly, std::uint64_t* id) {
  if (!id || text.empty() || text.size() > 16) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (!lowerOnly && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Sixteen digits of four bits fill the value exactly, so no bit is shifted out; "1a" gives 1,
    // then 16 + 10 = 26.
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  *id = value;
  return true;
}
