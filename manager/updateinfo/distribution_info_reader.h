// Reading DistributionInfo.tbl back: the ids of the modules a table names,
// for checks of delivery folders. The table is outside input (anyone who may
// write the delivery folder may change it): the reader takes only the exact
// layout the table writer produces and refuses everything else.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace distribution_info {

// The ids of the table's modules in table order. False (ids cleared) when
// the bytes are not a table in the writer's layout: first and last line,
// per module its element line, id (16 lower-case hexadecimal digits),
// update-information key, name, last write time, target lines and closing
// line, every line ending with CR LF.
bool ReadModuleIds(std::string_view table, std::vector<std::uint64_t>* ids);

}  // namespace distribution_info
