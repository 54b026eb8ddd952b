// Reading the header of one DER element with OpenSSL's ASN1_get_object, for
// code that walks encoded structures without decoding them whole.
#pragma once

#include <openssl/asn1.h>

namespace platform {

// The header of the DER element at *p, which must lie within end: its tag,
// class and contents length; *p moves to its contents. False for a header
// that is malformed, of indefinite length (not DER) or whose contents run
// past end.
inline bool EnterDerElement(const unsigned char** p, const unsigned char* end, int* tag, int* cls, long* length) {
  if (*p >= end) return false;
  const int flags = ASN1_get_object(p, length, tag, cls, end - *p);
  if ((flags & 0x80) || (flags & 0x01)) return false;
  return *length >= 0 && *length <= end - *p;
}

}  // namespace platform
