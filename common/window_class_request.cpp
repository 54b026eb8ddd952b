/*
 * Parses one request line, accepting the two bare words only as a whole and cutting a POST line
 * into fields from the left. The output is first reset to Invalid and filled only after all checks
 * pass, so a failed parse leaves no partial request.
 */
#include "common/window_class_request.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace {

// The next space-separated field; empty at the end.
std::string_view NextField(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest = (space == std::string_view::npos) ? std::string_view() : rest.substr(space + 1);
  return field;
}

template <class T>
bool ParseNumber(std::string_view text, T* out) {
  // Twenty characters hold both the largest 64-bit unsigned value and the smallest signed one with
  // its minus sign.
  if (text.empty() || text.size() > 20) return false;
  if constexpr (std::is_unsigned_v<T>) {
    if (text[0] == '-' || text[0] == '+') return false;
  }
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  // Requiring ptr to reach the end rejects "12x"; ec reports numbers out of range.
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool ParseWindowClassRequest(std::string_view line, CWindowClassRequest* out) {
  if (!out) return false;
  *out = CWindowClassRequest();
  if (line == "FIND") {
    out->kind = CWindowClassRequest::Find;
    return true;
  }
  if (line == "FOREGROUND") {
    out->kind = CWindowClassRequest::Foreground;
    return true;
  }
  std::string_view rest = line;
  if (NextField(rest) != "POST") return false;
  const std::string_view message = NextField(rest);
  const std::string_view wParam = NextField(rest);
  const std::string_view lParam = NextField(rest);
  // A doubled space makes an empty field and shifts the rest: "POST 1  2 3" leaves "3" over and
  // fails.
  if (!rest.empty() || lParam.empty()) return false;
  CWindowClassRequest request;
  std::uint64_t w = 0;
  std::int64_t l = 0;
  if (!ParseNumber(message, &request.message) || !ParseNumber(wParam, &w) || !ParseNumber(lParam, &l)) return false;
  if (w > std::numeric_limits<WPARAM>::max()) return false;
  request.kind = CWindowClassRequest::Post;
  request.wParam = static_cast<WPARAM>(w);
  request.lParam = static_cast<LPARAM>(l);
  *out = request;
  return true;
}
