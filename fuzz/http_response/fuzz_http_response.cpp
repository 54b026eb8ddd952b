// The response header block and the address as the download reads them:
// "Content-Length", "Content-Range" and "Accept-Ranges" of a raw header
// block, and the split of an address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manager/net/http_accessor.h"
#include "platform/http_client.h"
#include "platform/strformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ULONGLONG value = 0;
  bool valid = false;
  const bool found = FindContentLength(text, &value, &valid);
  if (!found && !valid) __builtin_trap();  // no header reads as valid
  if (found && !valid && value != 0) __builtin_trap();

  ULONGLONG first = 0, last = 0, total = 0;
  if (FindContentRange(text, &first, &last, &total) && !(first <= last && last < total)) __builtin_trap();
  HasHeaderValue(text, "accept-ranges:", "bytes");

  platform::HttpUrlParts parts;
  if (platform::SplitHttpUrl(platform::FromUtf8(text), &parts)) {
    if (parts.server.empty() || parts.object.empty() || parts.object[0] != L'/') __builtin_trap();
  }
  return 0;
}
