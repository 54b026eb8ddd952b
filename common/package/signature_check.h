// Publisher-signature checks of downloaded files.
//
//  - IsSignedByVendor: a valid Authenticode signature whose signer certificate
//    names the vendor's organisation (2.5.4.10), compared exactly
//    (case-sensitive, whole string). The verified downloads apply it to every
//    update-information cabinet and every update module and turn a failure
//    into kResultNotSignedByVendor (35).
//  - CTrustChecker: a signature check without the organisation test, for
//    program and installer files (".exe", ".msi", ".msp") and for all such
//    files of one folder.
//
// The Authenticode verification itself is platform::VerifyAuthenticodeFile
// (platform/authenticode.h). Everything here answers with result codes and
// never throws.
//
// Log lines (through the current application object):
//   INFO  "[CheckFileTrusted]Start..."
//   INFO  "[CheckFileTrusted]TargetFile is \"%s\""
//   ERROR "[CheckFileTrusted]\"%s\" is not found."
//   INFO  "[CheckFileTrusted]\"%s\" is not TargetFile."
//   INFO  "[CheckFileTrusted]Succeeded WinVerifyTrust. Target is \"%s\"."
//   WARN  "[CheckFileTrusted]Failed WinVerifyTrust(TRUST_E_NOSIGNATURE). Target is \"%s\"."
//   WARN  "[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x%08x"
#pragma once

#include <cstdint>
#include <string>

#include "common/base/result_codes.h"
#include "platform/win32.h"

// Result codes of the signature checks (program-wide codes).
enum : int {
  TRUST_RESULT_SUCCESS = kResultSuccess,                     // file trusted
  TRUST_RESULT_NO_TARGET_FILE = kResultFailed,               // CheckDirectoryTrusted: no program or installer file
  TRUST_RESULT_MISSING_ARGUMENT = kResultMissingArgument,    // a required argument is missing
  TRUST_RESULT_FILE_NOT_FOUND = kResultFileNotFound,         // the file does not exist or is a folder
  TRUST_RESULT_NOT_TARGET_FILE = kResultNotTargetFile,       // not a program or installer file (not checked)
  TRUST_RESULT_CHECK_FAILED = kResultNotTrusted,             // the signature check failed
};

// The organisation name that the vendor's code-signing certificate carries.
// A setting: VESKA_EXPECTED_PUBLISHER in a hermetic root (trust_settings.h),
// else the REG_SZ value "ExpectedPublisher" of HKEY_LOCAL_MACHINE kTrustKey,
// else the built-in kBuiltInPublisherName.
extern const wchar_t* const kBuiltInPublisherName;
std::wstring GetExpectedPublisherName();

// 1 when file has a valid Authenticode signature (chain to the trust store,
// code-signing usage, validity) and the organisation of the signer's
// certificate equals expectedOrganisation exactly; 0 otherwise, also when an
// argument is empty.
int IsSignedByVendor(const std::wstring& file, const std::wstring& expectedOrganisation);
// The same for a file already open (the caller then uses the bytes checked).
namespace platform {
class CFileHandle;
}
int IsSignedByVendor(const platform::CFileHandle& file, const std::wstring& expectedOrganisation);

// The vendor check of one file with the first rule it fails, in the order
// the verifier applies them, and what it learnt on the way (for an
// administrator who must tell a tampered file from one signed by someone
// else). IsSignedByVendor is rule == kTrusted.
struct CVendorSignatureReport {
  enum Rule {
    kTrusted,          // a valid signature of the expected organisation
    kUnreadable,       // the file cannot be opened or read
    kUnsupported,      // not a PE image, cabinet or Windows Installer file
    kNoSignature,      // the file carries no signature
    kMalformed,        // the signature is not a well-formed Authenticode signature
    kDigestMismatch,   // the file's digest differs from the signed one: changed after signing
    kBadSignature,     // the signer's signature over the signed digest does not verify
    kTimeStamp,        // a time stamp is present but does not verify
    kUntrustedRoot,    // the chain leads to a root that is not trusted (chainRoot names it)
    kTime,             // a certificate of the chain is not valid at the signing time
    kKeyUsage,         // the signer's certificate is not for code signing
    kPublisher,        // valid, but the organisation is not the expected one
  };
  Rule rule = kUnreadable;
  HRESULT code = 0;                   // the verifier's result
  std::wstring organisation;          // the signer's organisation (2.5.4.10)
  std::wstring expectedOrganisation;  // the one asked for
  std::wstring signerSubject;         // the signer certificate's subject
  std::wstring chainRoot;             // the root the chain leads to
  bool timestamped = false;           // a verified time stamp set the signing time
  std::int64_t signingTime = 0;       // seconds since 1970 of that time stamp
};
CVendorSignatureReport CheckVendorSignature(const std::wstring& file, const std::wstring& expectedOrganisation);

// The IPv4 addresses of the host of address (an absolute URL) in dotted form,
// joined by ";"; empty when there is no host part or the name does not
// resolve. Only for the log line of a failed vendor check.
std::wstring GetDownloadHostAddresses(const std::wstring& address);

class CTrustChecker {
 public:
  virtual ~CTrustChecker();

  // 0 when file carries a valid Authenticode signature (any signer that
  // chains to the trust store); 2 no file given; 24 missing or a folder;
  // 26 not a program or installer file; 27 the check failed.
  virtual int CheckFileTrusted(const std::wstring& file);
  // Checks every program or installer file directly in folder (not in its
  // sub-folders), all of them even after a failure. 0 all passed; 1 none
  // found; 2 no folder given; 27 at least one failed.
  virtual int CheckDirectoryTrusted(const std::wstring& folder);
  // 1 when the extension is ".exe", ".msi" or ".msp" ignoring case, else 0.
  virtual int IsTargetFile(const std::wstring& file);
};
