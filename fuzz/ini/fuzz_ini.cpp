// The ini reader on arbitrary bytes: never crashes, its text form is stable,
// and a value written can be read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool utf16 = false;
  std::wstring text = platform::DecodeIniBytes(data, size, &utf16);
  platform::IniText ini(text);
  const std::wstring once = ini.Text();
  if (platform::IniText(once).Text() != once) std::abort();
  int checked = 0;
  for (const auto& section : ini.SectionNames()) {
    if (++checked > 16) break;
    for (const auto& key : ini.KeyNames(section)) {
      std::wstring value;
      ini.Get(section, key, &value);
    }
  }
  platform::IniText changed = ini;
  if (!changed.Set(L"DELIVERY", L"FOLDER1", L"/srv/share")) std::abort();
  std::wstring got;
  if (!changed.Get(L"delivery", L"folder1", &got) || got != L"/srv/share") std::abort();
  changed.DeleteKey(L"DELIVERY", L"FOLDER1");
  changed.DeleteSection(L"CommonSettings");
  (void)platform::EncodeIniText(changed.Text(), utf16);
  return 0;
}
