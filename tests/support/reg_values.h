// Registry values as Windows stores them, for tests that plant settings.
#pragma once

#include <string>

#include "platform/registry.h"

namespace veska_test {

// REG_SZ (or another string type): UTF-16LE with the terminating zero.
inline platform::RegValue RegString(const std::wstring& text, DWORD type = REG_SZ) {
  platform::RegValue value;
  value.type = type;
  value.data = platform::RegStringData(text);
  return value;
}

// REG_DWORD: four bytes, little-endian.
inline platform::RegValue RegDword(DWORD number) {
  platform::RegValue value;
  value.type = REG_DWORD;
  for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<BYTE>((number >> (8 * i)) & 0xFF));
  return value;
}

}  // namespace veska_test
