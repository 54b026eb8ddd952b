// The request line that a second start of the program sends to the running
// one (see common/window_class_channel.h):
//   "FIND" | "FOREGROUND" | "POST <message> <wParam> <lParam>"
// with decimal numbers, single spaces, no sign on message and wParam.
#pragma once

#include <string_view>

#include "platform/win32.h"

struct CWindowClassRequest {
  enum Kind { Invalid, Find, Foreground, Post };
  Kind kind = Invalid;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// False (kind Invalid) for anything else, including numbers out of range.
bool ParseWindowClassRequest(std::string_view line, CWindowClassRequest* out);
