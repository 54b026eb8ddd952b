/*
 * Sorts strings in place by gapped insertion, comparing them as UTF-16 although wchar_t holds
 * whole code points here. The difference shows for characters above U+FFFF: their surrogates start
 * at 0xD800, so they sort before U+E000 to U+FFFF.
 */
#include "manager/app/sort_string_array.h"

#include <algorithm>
#include <cstddef>

namespace {

// Ordinal comparison of UTF-16 code units: characters outside the basic
// plane compare by their surrogates, as on Windows (wchar_t is 32 bits here).
int CompareUtf16(const std::wstring& a, const std::wstring& b) {
  auto units = [](wchar_t c, char16_t out[2]) {
    auto v = static_cast<char32_t>(c);
    if (v < 0x10000) {
      out[0] = static_cast<char16_t>(v);
      return 1;
    }
    // U+1F600 leaves 0xF600, which gives the units 0xD83D and 0xDE00.
    v -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return 2;
  };
  std::size_t i = 0, j = 0;
  char16_t ua[2], ub[2];
  int na = 0, nb = 0, ia = 0, ib = 0;
  for (;;) {
    if (ia == na) {
      if (i == a.size()) na = 0; else { na = units(a[i++], ua); }
      ia = 0;
    }
    if (ib == nb) {
      if (j == b.size()) nb = 0; else { nb = units(b[j++], ub); }
      ib = 0;
    }
    // A string that ends first is the smaller: "ab" against "abc" gives 0 - 1 = -1, and two that
    // end together give 0.
    if (na == 0 || nb == 0) return (na == 0 ? 0 : 1) - (nb == 0 ? 0 : 1);
    if (ua[ia] != ub[ib]) return ua[ia] < ub[ib] ? -1 : 1;
    ++ia;
    ++ib;
  }
}

}  // namespace

void SortStringArray(std::vector<std::wstring>& strings) {
  const std::size_t count = strings.size();
  for (std::size_t gap = count / 2; gap > 0; gap /= 2) {
    for (std::size_t i = gap; i < count; ++i) {
      // Equal strings are not swapped, which ends the inner loop early.
      for (std::size_t j = i; j >= gap && CompareUtf16(strings[j - gap], strings[j]) > 0; j -= gap) {
        std::swap(strings[j - gap], strings[j]);
      }
    }
  }
}
