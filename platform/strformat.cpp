// Windows-style wide printf on Linux.
//
// The format is walked here, conversion by conversion, instead of being
// rewritten for vswprintf: glibc's vswprintf fails as a whole (-1) on a
// narrow argument that is not valid in the C locale and on a too-small
// buffer alike, which makes "grow until it fits" unbounded. Numbers are
// still formatted by swprintf, one conversion at a time, into a buffer sized
// from the width and precision; strings and characters are copied directly.
#include "platform/strformat.h"

#include <QChar>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace platform {

namespace {

// How the argument of a conversion is read from the list. Long32, set by l and w, has no case of
// its own in FormatV's integer switches and so reads an int there, which is what makes %ld 32-bit.
enum class Size { Default, Char, Short, Long32, LongLong, SizeT, PtrDiff, IntMax, LongDouble };

struct Spec {
  // Flags for the number formatters. The minus sign is kept both here and in leftAlign, since
  // AppendInteger and swprintf read this string and AppendPadded reads leftAlign.
  std::wstring flags;
  int width = -1;
  // -1 means not given. That differs from 0: %.0d prints nothing for the value 0, while %d prints
  // 0.
  int precision = -1;
  bool leftAlign = false;
  Size size = Size::Default;
  bool narrow = false;  // h on s/c, or S/C without l/w
  bool wide = false;    // l or w
};

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0' || c == L'\''; }

// Pads with spaces, so the 0 flag has no effect here. Width is a minimum: with width 5, abc gets
// two spaces and abcdef is copied whole.
void AppendPadded(std::wstring& out, const Spec& spec, const wchar_t* text, std::size_t length) {
  std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  if (length >= width) {
    out.append(text, length);
    return;
  }
  if (spec.leftAlign) {
    out.append(text, length);
    out.append(width - length, L' ');
  } else {
    out.append(width - length, L' ');
    out.append(text, length);
  }
}

// Decodes UTF-8; an invalid byte becomes U+FFFD. Stops after maxChars
// characters when maxChars >= 0.
std::wstring DecodeUtf8(const char* s, std::size_t n, long maxChars) {
  std::wstring out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n && (maxChars < 0 || static_cast<long>(out.size()) < maxChars)) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // The lead byte gives the number of following bytes, its own payload bits, and the smallest
    // code point that needs this length; min later rejects overlong forms.
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, min = 0x10000;
    else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the input is not read further: with E2 82 at the end, i + 2
    // < n fails, and each of the two bytes becomes U+FFFD.
    bool ok = i + static_cast<std::size_t>(extra) < n;
    if (ok) {
      for (int k = 1; k <= extra; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (t & 0x3F);
      }
    }
    // Only the lead byte is skipped on failure, so decoding resumes at the next byte and a valid
    // character after a broken lead is kept. C0 80 gives 0, below 0x80, and yields two U+FFFD.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // One element holds the whole code point, since wchar_t has 32 bits on Linux; E2 82 AC gives
    // 2, then 0x82, then 0x20AC.
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Builds "%<flags><width>.<precision><length><conv>" for swprintf.
std::wstring NumberSpec(const Spec& spec, const wchar_t* length, wchar_t conv) {
  std::wstring f = L"%";
  f += spec.flags;
  if (spec.width >= 0) f += std::to_wstring(spec.width);
  if (spec.precision >= 0) f += L"." + std::to_wstring(spec.precision);
  f += length;
  f += conv;
  return f;
}

template <class T>
void AppendNumber(std::wstring& out, const Spec& spec, const wchar_t* length, wchar_t conv, T value) {
  std::wstring f = NumberSpec(spec, length, conv);
  // A first guess that %f of a large value can exceed: without width and precision, 1e300 needs
  // 301 digits, a point and 6 decimals, 308 in all, so the buffer grows from 64 to 256 to 1024.
  std::size_t cap = static_cast<std::size_t>(std::max(spec.width, 0)) +
                    static_cast<std::size_t>(std::max(spec.precision, 0)) + 64;
  std::vector<wchar_t> buf(cap);
  for (;;) {
    int n = std::swprintf(buf.data(), buf.size(), f.c_str(), value);
    if (n >= 0 && static_cast<std::size_t>(n) < buf.size()) {
      out.append(buf.data(), static_cast<std::size_t>(n));
      return;
    }
    if (buf.size() > (std::size_t{1} << 26)) return;  // cannot happen for numbers; stay bounded
    buf.resize(buf.size() * 4);
  }
}

// Integers without swprintf: flags - + space # 0, width and precision as C.
void AppendInteger(std::wstring& out, const Spec& spec, wchar_t conv, unsigned long long magnitude, bool negative) {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  for (wchar_t f : spec.flags) {
    if (f == L'-') left = true;
    else if (f == L'+') plus = true;
    else if (f == L' ') space = true;
    else if (f == L'#') alt = true;
    else if (f == L'0') zero = true;
  }
  bool isSigned = conv == L'd' || conv == L'i';
  unsigned base = (conv == L'x' || conv == L'X') ? 16 : conv == L'o' ? 8 : 10;
  const wchar_t* digitsOf = conv == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
  // 64 bits in octal, the longest case, take 22 digits. Digits are stored lowest first and written
  // backwards below; the value 0 stores none and gets its 0 from minDigits.
  wchar_t digits[32];
  int n = 0;
  for (unsigned long long v = magnitude; v != 0; v /= base) digits[n++] = digitsOf[v % base];
  int precision = spec.precision;
  int minDigits = precision >= 0 ? precision : 1;
  // For %#o of 8 the digits are 10, so n is 2 and minDigits becomes 3, giving 010. When the
  // precision already adds zeros, no further one is needed.
  if (base == 8 && alt && (n >= minDigits)) minDigits = n + 1;  // a leading 0
  if (magnitude == 0 && precision == 0 && !(base == 8 && alt)) minDigits = 0;
  int zeros = minDigits > n ? minDigits - n : 0;
  wchar_t prefix[3];
  int prefixLen = 0;
  if (isSigned) {
    if (negative) prefix[prefixLen++] = L'-';
    else if (plus) prefix[prefixLen++] = L'+';
    else if (space) prefix[prefixLen++] = L' ';
  } else if (base == 16 && alt && magnitude != 0) {
    prefix[prefixLen++] = L'0';
    prefix[prefixLen++] = conv;
  }
  std::size_t body = static_cast<std::size_t>(prefixLen + zeros + n);
  std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  std::size_t pad = width > body ? width - body : 0;
  // The order is spaces, prefix, zeros, digits: zero padding goes after the sign, so %05d of -42
  // gives -0042. A precision turns the 0 flag off, so %08.3d of 5 gives five spaces and 005.
  if (pad && !left && !(zero && precision < 0)) out.append(pad, L' ');
  out.append(prefix, static_cast<std::size_t>(prefixLen));
  if (pad && !left && zero && precision < 0) out.append(pad, L'0');
  out.append(static_cast<std::size_t>(zeros), L'0');
  for (int i = n - 1; i >= 0; --i) out.push_back(digits[i]);
  if (pad && left) out.append(pad, L' ');
}

}  // namespace

// Copies plain text in runs and parses each conversion in the fixed order of flags, width,
// precision, length and letter. Star widths and precisions are taken from args before the value.
// An argument whose type does not match its conversion can also misplace those after it. A null
// format gives an empty string.
std::wstring FormatV(const wchar_t* format, va_list args) {
  std::wstring out;
  if (!format) return out;
  out.reserve(std::wcslen(format) + 32);
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      const wchar_t* q = p;
      while (*q && *q != L'%') ++q;
      out.append(p, static_cast<std::size_t>(q - p));
      p = q;
      continue;
    }
    const wchar_t* start = p++;
    if (*p == L'%') {
      out.push_back(L'%');
      ++p;
      continue;
    }
    Spec spec;
    while (IsFlag(*p)) {
      if (*p == L'-') spec.leftAlign = true;
      if (*p != L'\'') spec.flags.push_back(*p);
      ++p;
    }
    if (*p == L'*') {
      int w = va_arg(args, int);
      // A negative star width means left alignment, as in C: -6 acts like the flag - with width 6.
      if (w < 0) {
        spec.leftAlign = true;
        spec.flags.push_back(L'-');
        w = -w;
      }
      spec.width = w;
      ++p;
    } else if (*p >= L'0' && *p <= L'9') {
      // The cap of 1 << 24 is applied after each digit, so w * 10 cannot overflow however many
      // digits follow.
      long w = 0;
      while (*p >= L'0' && *p <= L'9') w = std::min(w * 10 + (*p++ - L'0'), 1L << 24);
      spec.width = static_cast<int>(w);
    }
    if (*p == L'.') {
      ++p;
      if (*p == L'*') {
        int pr = va_arg(args, int);
        spec.precision = pr < 0 ? -1 : pr;
        ++p;
      } else {
        long pr = 0;
        while (*p >= L'0' && *p <= L'9') pr = std::min(pr * 10 + (*p++ - L'0'), 1L << 24);
        spec.precision = static_cast<int>(pr);
      }
    }
    // Length modifiers, Windows and C forms.
    for (;;) {
      if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
        spec.size = Size::LongLong;
        p += 3;
      } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
        spec.size = Size::Default;
        p += 3;
      } else if (*p == L'I') {
        spec.size = Size::SizeT;
        ++p;
      } else if (p[0] == L'h' && p[1] == L'h') {
        spec.size = Size::Char;
        spec.narrow = true;
        p += 2;
      } else if (*p == L'h') {
        spec.size = Size::Short;
        spec.narrow = true;
        ++p;
      } else if (p[0] == L'l' && p[1] == L'l') {
        spec.size = Size::LongLong;
        p += 2;
      } else if (*p == L'l' || *p == L'w') {
        spec.size = Size::Long32;
        spec.wide = true;
        ++p;
      } else if (*p == L'L') {
        spec.size = Size::LongDouble;
        ++p;
      } else if (*p == L'z') {
        spec.size = Size::SizeT;
        ++p;
      } else if (*p == L't') {
        spec.size = Size::PtrDiff;
        ++p;
      } else if (*p == L'j') {
        spec.size = Size::IntMax;
        ++p;
      } else if (*p == L'q') {
        spec.size = Size::LongLong;
        ++p;
      } else {
        break;
      }
    }
    wchar_t conv = *p;
    // The format ended inside a conversion, as in 50% at the end of a text; the unfinished part
    // comes out as it is.
    if (!conv) {
      out.append(start, static_cast<std::size_t>(p - start));
      break;
    }
    ++p;
    switch (conv) {
      case L'd':
      case L'i': {
        long long v;
        switch (spec.size) {
          case Size::LongLong:
          case Size::IntMax:
            v = va_arg(args, long long);
            break;
          case Size::SizeT:
          case Size::PtrDiff:
            v = static_cast<long long>(va_arg(args, std::intptr_t));
            break;
          case Size::Char:
            // Smaller types arrive promoted to int and are cut back here: %hhd of 300 gives 44.
            v = static_cast<signed char>(va_arg(args, int));
            break;
          case Size::Short:
            v = static_cast<short>(va_arg(args, int));
            break;
          default:
            v = va_arg(args, int);
            break;
        }
        // Negated as unsigned, because the smallest long long has no positive counterpart and
        // plain negation would overflow.
        unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        AppendInteger(out, spec, conv, magnitude, v < 0);
        break;
      }
      case L'u':
      case L'o':
      case L'x':
      case L'X': {
        unsigned long long v;
        switch (spec.size) {
          case Size::LongLong:
          case Size::IntMax:
            v = va_arg(args, unsigned long long);
            break;
          case Size::SizeT:
          case Size::PtrDiff:
            v = static_cast<unsigned long long>(va_arg(args, std::uintptr_t));
            break;
          case Size::Char:
            v = static_cast<unsigned char>(va_arg(args, unsigned int));
            break;
          case Size::Short:
            v = static_cast<unsigned short>(va_arg(args, unsigned int));
            break;
          default:
            v = va_arg(args, unsigned int);
            break;
        }
        AppendInteger(out, spec, conv, v, false);
        break;
      }
      case L'e':
      case L'E':
      case L'f':
      case L'F':
      case L'g':
      case L'G':
      case L'a':
      case L'A':
        if (spec.size == Size::LongDouble) {
          AppendNumber(out, spec, L"L", conv, va_arg(args, long double));
        } else {
          AppendNumber(out, spec, L"", conv, va_arg(args, double));
        }
        break;
      case L'c':
      case L'C': {
        // Here and for strings, the lowercase letter is wide unless h is given, and the uppercase
        // one is narrow unless l or w is given.
        bool narrow = conv == L'C' ? !spec.wide : spec.narrow;
        wchar_t ch;
        if (narrow) {
          // Through unsigned char first, so byte 0xE9 becomes U+00E9 and not a negative value.
          ch = static_cast<wchar_t>(static_cast<unsigned char>(va_arg(args, int)));
        } else {
          ch = static_cast<wchar_t>(va_arg(args, wint_t));
        }
        AppendPadded(out, spec, &ch, 1);
        break;
      }
      case L's':
      case L'S': {
        bool narrow = conv == L'S' ? !spec.wide : spec.narrow;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          if (!s) {
            AppendPadded(out, spec, L"(null)", spec.precision >= 0 ? std::min<std::size_t>(6, spec.precision) : 6);
          } else {
            std::size_t n = std::strlen(s);
            // The precision counts decoded characters, not bytes, so it cannot split a multi-byte
            // sequence.
            std::wstring w = DecodeUtf8(s, n, spec.precision);
            AppendPadded(out, spec, w.data(), w.size());
          }
        } else {
          const wchar_t* s = va_arg(args, const wchar_t*);
          if (!s) s = L"(null)";
          std::size_t n;
          // Reads at most precision elements, so with a precision the text needs no terminating
          // null.
          if (spec.precision >= 0) {
            n = 0;
            while (n < static_cast<std::size_t>(spec.precision) && s[n]) ++n;
          } else {
            n = std::wcslen(s);
          }
          AppendPadded(out, spec, s, n);
        }
        break;
      }
      case L'p': {
        void* v = va_arg(args, void*);
        wchar_t buf[32];
        // 16 digits with leading zeros, whatever the flags and precision say; only width and left
        // alignment apply.
        std::swprintf(buf, 32, L"%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(v)));
        AppendPadded(out, spec, buf, std::wcslen(buf));
        break;
      }
      case L'n':
        (void)va_arg(args, void*);  // never written through
        break;
      default:
        // Not a conversion: keep the text as it was.
        out.append(start, static_cast<std::size_t>(p - start));
        break;
    }
  }
  return out;
}

std::wstring FormatC(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring s = FormatV(format, args);
  va_end(args);
  return s;
}

namespace {
// Maps one character to one, so strings keep their length. ASCII is answered without Qt.
inline wchar_t Upper(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
  return static_cast<wchar_t>(QChar::toUpper(static_cast<char32_t>(c)));
}
inline wchar_t Lower(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 0x20) : c;
  return static_cast<wchar_t>(QChar::toLower(static_cast<char32_t>(c)));
}
}  // namespace

// Compares capitals, which decides the order around the characters between Z and a: _ (0x5F) sorts
// after b, taken as B (0x42). If one string is a prefix of the other, the shorter is less.
int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    wchar_t x = Upper(a[i]);
    wchar_t y = Upper(b[i]);
    if (x != y) return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(y) ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::wstring ToUpper(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = Upper(c);
  return out;
}

std::wstring ToLower(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = Lower(c);
  return out;
}

std::string ToUtf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    auto c = static_cast<std::uint32_t>(wc);
    // Values that UTF-8 cannot encode become U+FFFD, so a surrogate pair gives two of them, EF BF
    // BD each.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// A negative limit means no limit. The length is passed on, so a null inside s is kept as a
// character.
std::wstring FromUtf8(std::string_view s) { return DecodeUtf8(s.data(), s.size(), -1); }

}  // namespace platform
