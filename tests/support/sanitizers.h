// Whether the test runs under AddressSanitizer (gcc's and clang's spelling),
// whose allocator and shadow memory change what some tests can assert.
#pragma once

namespace veska_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace veska_test
