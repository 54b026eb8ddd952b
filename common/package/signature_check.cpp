/*
 * Checks Authenticode signatures in two ways that share the platform verifier. The vendor check
 * also compares the signer's organisation and records the outcome in a report; its yes-or-no form
 * reads that report's rule, so both forms follow the same decision. CTrustChecker leaves the
 * organisation out, but first narrows the files by extension. Both ways call ApplyCodeSigningTrust
 * before each verification.
 */
#include "common/package/signature_check.h"

#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "common/package/trust_settings.h"
#include "platform/authenticode.h"
#include "platform/fileutil.h"
#include "platform/host_address.h"
#include "platform/strformat.h"

const wchar_t* const kBuiltInPublisherName = L"Corvane Co., Ltd.";

// The first non-empty source wins. An empty setting therefore falls through to the next one and
// never yields an empty name, with which IsSignedByVendor would refuse every file.
std::wstring GetExpectedPublisherName() {
  const std::string override = TrustOverride("VESKA_EXPECTED_PUBLISHER");
  if (!override.empty()) return platform::FromUtf8(override);
  std::wstring value = MachineTrustText(kTrustKey, L"ExpectedPublisher");
  if (!value.empty()) return value;
  return kBuiltInPublisherName;
}

namespace {

// Meant for non-zero codes only, because 0 would fall into the default and read as kMalformed.
// Several codes can share a rule: CERT_E_CHAINING and CERT_E_UNTRUSTEDROOT both give
// kUntrustedRoot. The report keeps the raw code beside the rule so that they can still be told
// apart.
CVendorSignatureReport::Rule RuleOf(HRESULT code) {
  using R = CVendorSignatureReport;
  switch (code) {
    case CRYPT_E_FILE_ERROR: return R::kUnreadable;
    case TRUST_E_SUBJECT_FORM_UNKNOWN: return R::kUnsupported;
    case TRUST_E_NOSIGNATURE: return R::kNoSignature;
    case TRUST_E_BAD_DIGEST: return R::kDigestMismatch;
    case NTE_BAD_SIGNATURE:
    case TRUST_E_CERT_SIGNATURE: return R::kBadSignature;
    case TRUST_E_TIME_STAMP:
    case TRUST_E_COUNTER_SIGNER: return R::kTimeStamp;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING: return R::kUntrustedRoot;
    case CERT_E_EXPIRED: return R::kTime;
    case CERT_E_WRONG_USAGE: return R::kKeyUsage;
    default: return R::kMalformed;
  }
}

// The verifier's answer for a file given by path or open (same check).
template <class File>
CVendorSignatureReport VendorReport(const File& file, const std::wstring& expectedOrganisation) {
  platform::AuthenticodeSigner signer;
  ApplyCodeSigningTrust();
  CVendorSignatureReport report;
  report.expectedOrganisation = expectedOrganisation;
  report.code = platform::VerifyAuthenticodeFile(file, &signer);
  report.organisation = signer.organisation;
  report.signerSubject = signer.subject;
  report.chainRoot = signer.chainRoot;
  report.timestamped = signer.timestamped;
  report.signingTime = signer.signingTime;
  if (report.code != 0) {
    report.rule = RuleOf(report.code);
  } else {
    // Exact, case-sensitive, whole-string comparison.
    report.rule = !expectedOrganisation.empty() && signer.organisation == expectedOrganisation
                      ? CVendorSignatureReport::kTrusted
                      : CVendorSignatureReport::kPublisher;
  }
  return report;
}

template <class File>
int VerifiedByVendor(const File& file, const std::wstring& expectedOrganisation) {
  return VendorReport(file, expectedOrganisation).rule == CVendorSignatureReport::kTrusted ? 1 : 0;
}

}  // namespace

CVendorSignatureReport CheckVendorSignature(const std::wstring& file, const std::wstring& expectedOrganisation) {
  return VendorReport(file, expectedOrganisation);
}

int IsSignedByVendor(const std::wstring& file, const std::wstring& expectedOrganisation) {
  if (file.empty() || expectedOrganisation.empty()) return 0;
  return VerifiedByVendor(file, expectedOrganisation);
}

int IsSignedByVendor(const platform::CFileHandle& file, const std::wstring& expectedOrganisation) {
  if (expectedOrganisation.empty()) return 0;
  return VerifiedByVendor(file, expectedOrganisation);
}

std::wstring GetDownloadHostAddresses(const std::wstring& address) {
  if (address.empty()) return {};
  QUrl url(QString::fromStdWString(address), QUrl::StrictMode);
  if (!url.isValid()) return {};
  // FullyEncoded gives the ASCII form of an international host name, so the conversion to a narrow
  // string loses nothing before the look-up.
  const std::string host = url.host(QUrl::FullyEncoded).toStdString();
  if (host.empty() || host.size() >= 1024) return {};
  std::wstring text;
  for (const std::wstring& one : platform::ResolveIPv4Addresses(host)) {
    if (!text.empty()) text += L";";
    text += one;
  }
  return text;
}

CTrustChecker::~CTrustChecker() = default;

int CTrustChecker::CheckFileTrusted(const std::wstring& file) {
  // A missing file name is an error, never "trusted".
  if (file.empty()) return TRUST_RESULT_MISSING_ARGUMENT;
  LogInfo(L"[CheckFileTrusted]Start...");
  LogInfo(L"[CheckFileTrusted]TargetFile is \"%s\"", file);
  // Existence is tested before the extension, so a missing "notes.txt" gives
  // TRUST_RESULT_FILE_NOT_FOUND, while an existing one gives TRUST_RESULT_NOT_TARGET_FILE.
  if (!platform::FileExists(file)) {
    LogError(L"[CheckFileTrusted]\"%s\" is not found.", file);
    return TRUST_RESULT_FILE_NOT_FOUND;
  }
  if (!IsTargetFile(file)) {
    LogInfo(L"[CheckFileTrusted]\"%s\" is not TargetFile.", file);
    return TRUST_RESULT_NOT_TARGET_FILE;
  }
  ApplyCodeSigningTrust();
  const HRESULT hr = platform::VerifyAuthenticodeFile(file);
  if (hr == 0) {
    LogInfo(L"[CheckFileTrusted]Succeeded WinVerifyTrust. Target is \"%s\".", file);
    return TRUST_RESULT_SUCCESS;
  }
  if (hr == TRUST_E_NOSIGNATURE) {
    LogWarn(L"[CheckFileTrusted]Failed WinVerifyTrust(TRUST_E_NOSIGNATURE). Target is \"%s\".", file);
  } else {
    LogWarn(L"[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x%08x", file,
            static_cast<unsigned int>(hr));
  }
  return TRUST_RESULT_CHECK_FAILED;
}

int CTrustChecker::CheckDirectoryTrusted(const std::wstring& folder) {
  if (folder.empty()) return TRUST_RESULT_MISSING_ARGUMENT;
  namespace fs = std::filesystem;
  std::vector<std::wstring> files;
  std::error_code ec;
  // The walk reports errors through ec instead of throwing. For a folder that cannot be opened the
  // body never runs, and the answer is TRUST_RESULT_NO_TARGET_FILE, the same as for an empty
  // folder.
  for (fs::directory_iterator it(platform::NativePath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec so that one entry whose type cannot be read does not end the walk. Such
    // an entry counts as no folder and stays a candidate for the check.
    std::error_code typeError;
    // Folders (also links to folders) are skipped; "." and ".." never appear.
    if (it->is_directory(typeError)) continue;
    std::wstring path = platform::JoinPath(folder, platform::FromUtf8(it->path().filename().string()));
    if (IsTargetFile(path)) files.push_back(path);
  }
  if (files.empty()) return TRUST_RESULT_NO_TARGET_FILE;
  int result = TRUST_RESULT_SUCCESS;
  for (const std::wstring& path : files) {
    // Every other code is folded into one failure: a file deleted since the listing gives
    // TRUST_RESULT_FILE_NOT_FOUND here, but the folder's result is TRUST_RESULT_CHECK_FAILED. A
    // later success never resets it.
    if (CheckFileTrusted(path) != TRUST_RESULT_SUCCESS) result = TRUST_RESULT_CHECK_FAILED;
  }
  return result;
}

int CTrustChecker::IsTargetFile(const std::wstring& file) {
  if (file.empty()) return 0;
  // The folder part is cut off first, or the dot in "/pkg.exe/readme" would pass for an extension.
  std::size_t slash = file.find_last_of(L'/');
  std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
  std::size_t dot = name.find_last_of(L'.');
  if (dot == std::wstring::npos) return 0;
  // Starts at the last dot, so "setup.exe.txt" is judged by ".txt" and gives 0, while "SETUP.MSI"
  // gives 1.
  std::wstring ext = name.substr(dot);
  if (ext.size() > 256) return 0;
  return (platform::EqualsNoCase(ext, L".exe") || platform::EqualsNoCase(ext, L".msi") ||
          platform::EqualsNoCase(ext, L".msp"))
             ? 1
             : 0;
}
