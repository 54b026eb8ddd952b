// printf-style formatting with the Windows wide-string conventions:
//   %s  a wide string (const wchar_t*)     %S / %hs  a narrow string (const char*, UTF-8)
//   %c  a wide character                   %d %u %x %X %ld ...  as in C
//   %I64d %I64u %I64x %I64X  64-bit integers; %ld is 32-bit as on Windows
//   %Iu %Id  pointer-sized integers;  %p  pointer as hexadecimal digits
//   %n  is ignored (its argument is consumed, nothing is written)
// std::wstring and std::string arguments are passed as their c_str().
// The result is the formatted text; it is never formatted again, so percent
// signs inside arguments survive.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// Formats with a C variadic argument list (arguments already adapted).
std::wstring FormatV(const wchar_t* format, va_list args);
std::wstring FormatC(const wchar_t* format, ...);

namespace detail {
inline const wchar_t* FormatArg(const std::wstring& s) { return s.c_str(); }
inline const char* FormatArg(const std::string& s) { return s.c_str(); }
// Integers travel as 64-bit values, so "%d" with a 64-bit value and
// "%I64d" with a 32-bit value both read what the caller meant.
template <class T>
inline auto FormatArg(const T& v) {
  if constexpr (std::is_array_v<T>) {
    return static_cast<const std::remove_extent_t<T>*>(v);
  } else if constexpr (std::is_enum_v<T>) {
    return FormatArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<unsigned long long>(v);
  } else {
    static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_null_pointer_v<T>,
                  "format arguments must be numbers, pointers or strings");
    return v;
  }
}
}  // namespace detail

template <class... A>
std::wstring Format(const wchar_t* format, const A&... args) {
  return FormatC(format, detail::FormatArg(args)...);
}

// Case-insensitive comparison of wide strings (ordinal, with simple case
// folding of Latin letters and full-width forms as Windows' CompareStringOrdinal).
int CompareNoCase(std::wstring_view a, std::wstring_view b);
inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return CompareNoCase(a, b) == 0; }
std::wstring ToUpper(std::wstring_view s);
std::wstring ToLower(std::wstring_view s);

// UTF-8 <-> wide, for file names, Qt and the command line.
std::string ToUtf8(std::wstring_view s);
std::wstring FromUtf8(std::string_view s);

}  // namespace platform
