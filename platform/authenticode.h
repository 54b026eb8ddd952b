// Authenticode verification on OpenSSL: what WinVerifyTrust
// (WINTRUST_ACTION_GENERIC_VERIFY_V2, no revocation check) and
// CertGetNameStringW (CERT_NAME_ATTR_TYPE) do for the programs.
//
// Supported subjects: PE images (PE32 and PE32+), cabinets and Windows
// Installer files (packages and patches: compound files, see msi_digest.h).
// Anything else is TRUST_E_SUBJECT_FORM_UNKNOWN, so it never passes.
//
// A file passes when all of these hold:
//  1. the container is well formed and its signature is the last thing in the
//     file (nothing unsigned may follow it); in a Windows Installer file the
//     signature is the root's "\x05DigitalSignature" stream, and the file
//     ends with a sector in use that its FAT describes. As with
//     Windows' certificate padding check, the signature area (the PE
//     certificate table and its one WIN_CERTIFICATE, the cabinet's signature
//     area, the signature stream) holds the DER of the signature and nothing
//     after it but zeros up to the next multiple of 8 (else
//     TRUST_E_BAD_DIGEST: bytes no digest covers);
//  2. the signature is a PKCS#7 SignedData with one signer whose content is an
//     SpcIndirectDataContent of the right subject type;
//  3. the Authenticode digest of the file (PE: everything up to the
//     certificate table except the checksum field and the security directory
//     entry; cabinet: the header fields and data outside the signature
//     reserve; Windows Installer: every stream but the signature streams,
//     preceded by the metadata pre-hash when the file carries
//     "\x05MsiDigitalSignatureEx", which must equal it) equals the digest in
//     that content;
//  4. the signer's signature over its authenticated attributes verifies and
//     their messageDigest matches the content;
//  5. every time stamp the signer carries is good: an RFC 3161 token (unsigned
//     attribute 1.3.6.1.4.1.311.3.3.1) or an Authenticode countersignature
//     (unsigned attribute 1.2.840.113549.1.9.6) whose imprint/messageDigest
//     is the digest of the signer's signature value, whose own signature
//     verifies, and whose signer chains to the same trust store with the
//     time-stamping extended key usage (1.3.6.1.5.5.7.3.8), every
//     certificate valid at the stamped time. A time stamp that is present
//     but fails any of these gives TRUST_E_TIME_STAMP, whatever the reason.
//     The signer carries no other unsigned attributes than time stamps and
//     (the file's own signature only) nested signatures
//     (1.3.6.1.4.1.311.2.4.1, as dual signing adds them); any other was
//     added after signing: TRUST_E_BAD_DIGEST;
//  6. every nested signature passes 2 to 7 for the same file in its own
//     right (a nested signature of a nested signature is refused); its
//     failure is the file's;
//  7. the signer's certificate chains to the trust store (system bundle plus
//     the vendor roots of SetAuthenticodeTrust), every certificate is valid at the
//     verification time (the time of the time stamp if the signature carries
//     one, otherwise now) and the signer's certificate carries the
//     code-signing extended key usage. So a certificate that has expired
//     since it signed still passes when the signature was time-stamped while
//     it was valid; without a time stamp it is CERT_E_EXPIRED.
//
// The trust store is what the program configures with SetAuthenticodeTrust;
// the environment never changes it (OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR
// included).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

// The result codes of WinVerifyTrust that the verifier reports.
inline constexpr HRESULT TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<HRESULT>(0x800B0003);
inline constexpr HRESULT TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<HRESULT>(0x800B0004);
inline constexpr HRESULT TRUST_E_NOSIGNATURE = static_cast<HRESULT>(0x800B0100);
inline constexpr HRESULT CERT_E_EXPIRED = static_cast<HRESULT>(0x800B0101);
inline constexpr HRESULT CERT_E_UNTRUSTEDROOT = static_cast<HRESULT>(0x800B0109);
inline constexpr HRESULT CERT_E_CHAINING = static_cast<HRESULT>(0x800B010A);
inline constexpr HRESULT CERT_E_WRONG_USAGE = static_cast<HRESULT>(0x800B0110);
inline constexpr HRESULT TRUST_E_NO_SIGNER_CERT = static_cast<HRESULT>(0x80096002);
inline constexpr HRESULT TRUST_E_COUNTER_SIGNER = static_cast<HRESULT>(0x80096003);
inline constexpr HRESULT TRUST_E_CERT_SIGNATURE = static_cast<HRESULT>(0x80096004);
inline constexpr HRESULT TRUST_E_TIME_STAMP = static_cast<HRESULT>(0x80096005);
inline constexpr HRESULT TRUST_E_BAD_DIGEST = static_cast<HRESULT>(0x80096010);
inline constexpr HRESULT NTE_BAD_SIGNATURE = static_cast<HRESULT>(0x80090006);
inline constexpr HRESULT NTE_BAD_ALGID = static_cast<HRESULT>(0x80090008);
inline constexpr HRESULT CRYPT_E_FILE_ERROR = static_cast<HRESULT>(0x80092003);
inline constexpr HRESULT CRYPT_E_ASN1_BADTAG = static_cast<HRESULT>(0x8009310B);

namespace platform {

// What the verifier learnt about the signer (filled as far as it got).
struct AuthenticodeSigner {
  // The first organisation attribute (2.5.4.10) of the signer certificate's
  // subject, as CertGetNameStringW(CERT_NAME_ATTR_TYPE) returns it; empty
  // when the certificate has none.
  std::wstring organisation;
  std::wstring subject;       // one-line form, for logs
  // The root the signer's chain leads to (one-line form): the subject of the
  // chain's last certificate when it is self-issued, else the issuer that
  // could not be found. Filled once the chain was built, trusted or not.
  std::wstring chainRoot;
  bool timestamped = false;   // a verified time stamp set the time
  std::int64_t signingTime = 0;  // seconds since 1970 of that time stamp
};

// Verifies the signature of a file. 0 (S_OK) when it passes, else one of the
// codes above. Never throws; hostile files never read out of bounds.
HRESULT VerifyAuthenticodeFile(const std::wstring& path, AuthenticodeSigner* signer = nullptr);

// The same for a file already open: the caller goes on to use exactly the
// bytes that were verified (the handle is read, never reopened by name).
class CFileHandle;
HRESULT VerifyAuthenticodeFile(const CFileHandle& file, AuthenticodeSigner* signer = nullptr);

// The same for a file already in memory (the fuzzer and tests use it).
HRESULT VerifyAuthenticodeBuffer(const std::uint8_t* data, std::size_t size, AuthenticodeSigner* signer = nullptr);

// The trust store of the verifier, for the whole process.
struct AuthenticodeTrust {
  // OpenSSL's built-in bundle and folder (X509_get_default_cert_file / _dir,
  // read from those fixed paths).
  bool systemRoots = true;
  // PEM files, or folders whose files are PEM files.
  std::vector<std::string> vendorRoots;
};
// Sets the trust store used from the next verification on (default: the
// system bundle only). The store is rebuilt only when this changes.
void SetAuthenticodeTrust(const AuthenticodeTrust& trust);

// Drops the cached trust store so that changed files take effect.
void ResetAuthenticodeTrustStore();

}  // namespace platform
