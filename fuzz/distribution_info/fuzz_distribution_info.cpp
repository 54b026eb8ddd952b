// Fuzzes the reading of DistributionInfo.tbl from a delivery folder: a table
// that reads names exactly as many modules as it has closing lines, and
// every id it names is written back in the table as 16 lower-case digits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "manager/updateinfo/distribution_info_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view table(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint64_t> ids;
  if (!distribution_info::ReadModuleIds(table, &ids)) {
    if (!ids.empty()) __builtin_trap();
    return 0;
  }
  std::size_t closings = 0;
  for (std::size_t p = table.find("\t</NorrelModule>\r\n"); p != std::string_view::npos;
       p = table.find("\t</NorrelModule>\r\n", p + 1))
    ++closings;
  if (closings != ids.size()) __builtin_trap();
  for (std::uint64_t id : ids) {
    char line[40];
    std::snprintf(line, sizeof line, "\t\t<id>%016llx</id>\r\n", static_cast<unsigned long long>(id));
    if (table.find(line) == std::string_view::npos) __builtin_trap();
  }
  return 0;
}
