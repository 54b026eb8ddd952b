// The request line another process sends to the running tool.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/window_class_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  CWindowClassRequest request;
  const bool ok = ParseWindowClassRequest(line, &request);
  if (ok != (request.kind != CWindowClassRequest::Invalid)) __builtin_trap();
  if (ok && request.kind == CWindowClassRequest::Post) {
    // What was accepted prints back to the same line.
    std::string again = "POST " + std::to_string(request.message) + " " + std::to_string(request.wParam) + " " +
                        std::to_string(request.lParam);
    CWindowClassRequest second;
    if (!ParseWindowClassRequest(again, &second) || second.message != request.message ||
        second.wParam != request.wParam || second.lParam != request.lParam)
      __builtin_trap();
  }
  return 0;
}
