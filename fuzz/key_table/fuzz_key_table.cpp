// Fuzzes the reading of the update-information key table: the XML load and
// the application and key entries, then every read-back operation.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/updateinfo/tvs_xml.h"
#include "manager/updateinfo/update_info_key_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CTvsXmlDocument document;
  if (!document.LoadFromMemory(reinterpret_cast<const char*>(data), size)) return 0;
  CUpdateInfoKeyTableManager table;
  table.ParseDocument(document, L"fuzz");
  std::size_t keys = 0;
  for (std::size_t i = 0; i < table.GetAppCount(); ++i) {
    CUpdateInfoKeyTableAppElement app;
    if (table.GetAppAt(i, &app) != 0) __builtin_trap();
    if (app.GetName().empty() || app.GetId().empty()) __builtin_trap();
    for (std::size_t k = 0; k < app.GetKeyCount(); ++k) {
      CUpdateInfoKeyTableKeyElement key;
      if (app.GetKeyAt(k, &key) != 0 || key.GetKey().empty()) __builtin_trap();
    }
    keys += app.GetKeyCount();
  }
  if (keys != table.GetTotalKeyCount()) __builtin_trap();
  return 0;
}
