/*
 * Checks a whole table held in memory and collects its module ids. SplitLines cuts the bytes into
 * lines, Wraps and Element match a line against fixed text, and ReadModuleIds walks the lines with
 * one index. A single line out of place refuses the whole table. The lines are views into the
 * caller's bytes, which must stay unchanged during the call.
 */
#include "manager/updateinfo/distribution_info_reader.h"

#include <cstddef>
#include <string>

#include "common/updateinfo/update_info_element.h"

namespace distribution_info {
namespace {

constexpr std::string_view kFirst = "<tavrinOnlineUpdate>";
constexpr std::string_view kLast = "</tavrinOnlineUpdate>";
constexpr std::string_view kModuleStart = "\t<NorrelModule type=\"";
constexpr std::string_view kModuleStartEnd = "\">";
constexpr std::string_view kModuleEnd = "\t</NorrelModule>";
constexpr std::string_view kTargetStart = "\t\t<target type=\"";
constexpr std::string_view kTargetEnd = " ></target>";

// The lines of the table, each without its CR LF; false when a line ends
// otherwise (also the last one).
bool SplitLines(std::string_view text, std::vector<std::string_view>* lines) {
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    // A stray CR or LF ends up inside a line: "a\nb\r\n" is cut as "a\nb" and refused here.
    if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos) return false;
    lines->push_back(line);
    text.remove_prefix(end + 2);
  }
  return true;
}

bool Wraps(std::string_view line, std::string_view head, std::string_view tail) {
  // The length test keeps head and tail from overlapping.
  return line.size() >= head.size() + tail.size() && line.substr(0, head.size()) == head &&
         line.substr(line.size() - tail.size()) == tail;
}

// "\t\t<tag>value</tag>": the value.
bool Element(std::string_view line, std::string_view tag, std::string_view* value) {
  const std::string open = "\t\t<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  if (!Wraps(line, open, close)) return false;
  *value = line.substr(open.size(), line.size() - open.size() - close.size());
  return true;
}

}  // namespace

bool ReadModuleIds(std::string_view table, std::vector<std::uint64_t>* ids) {
  if (!ids) return false;
  ids->clear();
  std::vector<std::string_view> lines;
  if (!SplitLines(table, &lines) || lines.size() < 2 || lines.front() != kFirst || lines.back() != kLast) return false;
  std::size_t i = 1;
  // Index of the closing line. The smallest module takes six lines, so a table with just that one
  // has eight: end is 7 and end - i is 6.
  const std::size_t end = lines.size() - 1;
  // Filled apart from ids, so a refusal halfway leaves the caller's list empty.
  std::vector<std::uint64_t> found;
  while (i < end) {
    std::string_view value;
    std::uint64_t id = 0;
    // Element line, id, key, name, last write time: five lines at least,
    // then the closing line.
    if (end - i < 6 || !Wraps(lines[i], kModuleStart, kModuleStartEnd) || !Element(lines[i + 1], "id", &value) ||
        value.size() != 16 ||
        !ParseIdDigits(value, true, &id) || !Element(lines[i + 2], "updateInfoKey", &value) ||
        !Element(lines[i + 3], "name", &value) || !Element(lines[i + 4], "lastWriteTime", &value))
      return false;
    i += 5;
    while (i < end && Wraps(lines[i], kTargetStart, kTargetEnd)) ++i;
    // The target loop stops at the first other line, which must close the module before end.
    if (i >= end || lines[i] != kModuleEnd) return false;
    ++i;
    found.push_back(id);
  }
  *ids = std::move(found);
  return true;
}

}  // namespace distribution_info
