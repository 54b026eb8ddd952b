// The .reg reader on arbitrary bytes: never crashes, and what it reads is
// written and read back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/reg_hive.h"

// Parses the input, serializes the hive, then parses and serializes that text again; the two texts
// must match. After that, up to 32 keys are looked up in the second hive and their values compared
// by type and data, while the child names listed for each of them must resolve in the first hive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wchar_t* root = L"HKEY_CURRENT_USER";
  platform::RegHive hive = platform::ParseRegHive(data, size, root);
  const std::string text = platform::SerializeRegHive(hive, root);
  platform::RegHive again =
      platform::ParseRegHive(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), root);
  if (platform::SerializeRegHive(again, root) != text) std::abort();
  int checked = 0;
  for (const auto& [sortKey, key] : hive.Keys()) {
    if (++checked > 32) break;
    if (!again.Find(key.path)) std::abort();
    for (const auto& name : hive.SubKeyNames(key.path)) {
      // A key with an empty path has children named without a leading backslash.
      std::wstring child = key.path.empty() ? name : key.path + L"\\" + name;
      if (!hive.Find(child)) std::abort();
    }
    for (const auto& v : key.values) {
      const platform::RegHiveValue* w = again.Find(key.path)->FindValue(v.name);
      if (!w || w->type != v.type || w->data != v.data) std::abort();
    }
  }
  return 0;
}
