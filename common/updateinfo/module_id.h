// The text forms of a module's 64-bit id: 16 lower-case hexadecimal digits
// (logs, folders, the distribution table) and 16 upper-case digits (the value
// names of the per-user delivery marks).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "%016I64x" and "%016I64X".
std::wstring FormatIdLower(std::uint64_t id);
std::wstring FormatIdUpper(std::uint64_t id);
// 1 to 16 hexadecimal digits and nothing else (no blanks, sign or prefix) as
// an id; lowerOnly refuses the letters A-F. False leaves id unchanged.
bool ParseIdDigits(std::string_view text, bool lowerOnly, std::uint64_t* id);
