// The delivery record reader on arbitrary bytes: never crashes, and a
// record it accepts reads back the same from its own text form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/delivery_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::wstring folder = L"/srv/share";
  platform::CDeliveryRecord record;
  if (!platform::CDeliveryRecord::Parse(text, folder, &record)) {
    if (!record.Modules().empty()) std::abort();
    return 0;
  }
  const std::string again = record.Text();
  platform::CDeliveryRecord reread;
  if (!platform::CDeliveryRecord::Parse(again, folder, &reread) || reread.Text() != again) std::abort();
  if (platform::CDeliveryRecord::Parse(text, L"/srv/other", &reread)) std::abort();
  return 0;
}
