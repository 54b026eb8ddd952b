// Bytes from outside (XML files, ini files, the network) through the ANSI
// code page and UTF-8 decoders, and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/strformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::wstring wide = platform::AnsiToWide(bytes);
  if (wide.size() > size) __builtin_trap();  // at most one character per byte
  // Code pages map some characters from two byte sequences; only the size
  // of the way back is certain.
  std::string back = platform::WideToAnsi(wide);
  if (back.size() > wide.size() * 4) __builtin_trap();
  std::wstring fromUtf8 = platform::FromUtf8(bytes);
  std::string utf8 = platform::ToUtf8(fromUtf8);
  if (fromUtf8.find(L'\uFFFD') == std::wstring::npos && utf8 != bytes) __builtin_trap();
  // Narrow arguments of the formatter take the same decoder.
  std::string z(bytes.substr(0, bytes.find('\0')));
  (void)platform::Format(L"[x]%S|%.3S|%-8hs", z, z, z);
  return 0;
}
