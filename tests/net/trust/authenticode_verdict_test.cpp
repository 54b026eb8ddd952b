// Verdicts of the Authenticode verifier and the vendor check on signed,
// tampered and wrongly signed files, each cross-checked with osslsigncode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/package/signature_check.h"
#include "common/package/trust_settings.h"
#include "net/trust/trust_env.h"
#include "platform/authenticode.h"
#include "platform/strformat.h"

namespace {

using trust_test::TrustEnv;

struct Verdict {
  const char* sample;
  HRESULT result;      // VerifyAuthenticodeFile; 1 = any failure
  int vendor;          // IsSignedByVendor with the expected publisher
  bool osslsigncode;   // osslsigncode verify -CAfile <root> -TSA-CAfile <root>
  veska_fixtures::OsslTimeStamp stamp;  // what osslsigncode says of the time stamp
};

constexpr HRESULT kAnyFailure = 1;
constexpr auto kNone = veska_fixtures::kNoTimeStamp;
constexpr auto kGood = veska_fixtures::kTimeStampGood;
constexpr auto kBad = veska_fixtures::kTimeStampBad;

const Verdict kVerdicts[] = {
    {"vendor.exe", 0, 1, true, kNone},
    {"vendor64.exe", 0, 1, true, kNone},
    {"vendor.cab", 0, 1, true, kNone},
    {"sha1.exe", 0, 1, true, kNone},
    {"nested.exe", 0, 1, true, kNone},
    {"tampered-checksum.exe", 0, 1, true, kNone},
    {"other-org.exe", 0, 0, true, kNone},
    {"other-org.cab", 0, 0, true, kNone},
    {"case-org.exe", 0, 0, true, kNone},
    {"case-org.cab", 0, 0, true, kNone},
    {"expired.exe", CERT_E_EXPIRED, 0, false, kNone},
    {"no-codesign.exe", CERT_E_WRONG_USAGE, 0, false, kNone},
    {"untrusted.exe", CERT_E_UNTRUSTEDROOT, 0, false, kNone},
    {"unsigned.exe", TRUST_E_NOSIGNATURE, 0, false, kNone},
    {"unsigned.cab", TRUST_E_NOSIGNATURE, 0, false, kNone},
    {"truncated.exe", TRUST_E_NOSIGNATURE, 0, false, kNone},
    {"truncated.cab", TRUST_E_NOSIGNATURE, 0, false, kNone},
    {"tampered-body.exe", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"tampered-body.cab", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"tampered-header.cab", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"tampered-signature.exe", kAnyFailure, 0, false, kNone},
    {"appended.exe", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"appended.cab", TRUST_E_BAD_DIGEST, 0, false, kNone},
    // Time stamps: a good one moves the signer's check to the stamped time; a
    // bad one fails the file even when the signer would pass now.
    // (osslsigncode skips a time stamp that fails and judges the signer at
    // the current time, hence its "true" for tsa-no-usage.exe.)
    {"timestamped.exe", 0, 1, true, kGood},
    {"expired-timestamped.exe", 0, 1, true, kGood},
    {"expired-timestamped.cab", 0, 1, true, kGood},
    {"expired-countersigned.exe", 0, 1, true, kGood},
    {"expired-late-timestamp.exe", CERT_E_EXPIRED, 0, false, kGood},
    {"expired-untrusted-tsa.exe", TRUST_E_TIME_STAMP, 0, false, kBad},
    {"expired-foreign-timestamp.exe", TRUST_E_TIME_STAMP, 0, false, kBad},
    {"expired-foreign-countersignature.exe", TRUST_E_TIME_STAMP, 0, false, kBad},
    {"expired-tampered-timestamp.exe", TRUST_E_TIME_STAMP, 0, false, kBad},
    {"tsa-no-usage.exe", TRUST_E_TIME_STAMP, 0, true, kBad},
    // Windows Installer packages and patches: the streams' data is signed;
    // their directory metadata only with the extended signature.
    {"vendor.msi", 0, 1, true, kNone},
    {"vendor-dse.msi", 0, 1, true, kNone},
    {"vendor.msp", 0, 1, true, kNone},
    {"storages.msi", 0, 1, true, kNone},
    {"other-org.msi", 0, 0, true, kNone},
    {"untrusted.msi", CERT_E_UNTRUSTEDROOT, 0, false, kNone},
    {"unsigned.msi", TRUST_E_NOSIGNATURE, 0, false, kNone},
    {"tampered-stream.msi", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"tampered-time.msi", 0, 1, true, kNone},
    {"tampered-time-dse.msi", TRUST_E_BAD_DIGEST, 0, false, kNone},
    {"dse-stripped.msi", TRUST_E_BAD_DIGEST, 0, false, kNone},
    // The stored pre-hash must be the metadata's own (osslsigncode only
    // uses the one it computes).
    {"dse-altered.msi", TRUST_E_BAD_DIGEST, 0, true, kNone},
};

TEST(AuthenticodeVerdicts, EverySampleMatchesItsVerdictAndOsslsigncode) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::wstring publisher = GetExpectedPublisherName();
  ASSERT_EQ(publisher, platform::FromUtf8(env.pki().publisher));

  for (const Verdict& v : kVerdicts) {
    SCOPED_TRACE(v.sample);
    const std::string& path = env.sample(v.sample);
    ASSERT_FALSE(path.empty());
    const std::wstring wide = platform::FromUtf8(path);
    platform::AuthenticodeSigner signer;
    HRESULT hr = trust_test::VerifyFile(wide, &signer);
    if (v.result == kAnyFailure) {
      EXPECT_NE(hr, 0);
    } else {
      EXPECT_EQ(static_cast<unsigned>(hr), static_cast<unsigned>(v.result));
    }
    EXPECT_EQ(IsSignedByVendor(wide, publisher), v.vendor);
    EXPECT_EQ(veska_fixtures::OsslsigncodeVerify(path, env.pki().root.cert), v.osslsigncode);
    EXPECT_EQ(veska_fixtures::OsslsigncodeTimeStampVerdict(path, env.pki().root.cert), v.stamp);
    // A file passes with a time stamp only when osslsigncode also found it good.
    if (hr == 0) {
      EXPECT_EQ(signer.timestamped, v.stamp == kGood);
    } else if (v.stamp == kBad) {
      EXPECT_EQ(static_cast<unsigned>(hr), static_cast<unsigned>(TRUST_E_TIME_STAMP));
    }

    // The same bytes from memory give the same verdict.
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(veska_fixtures::ReadFile(path, &bytes));
    EXPECT_EQ(trust_test::VerifyBuffer(bytes.data(), bytes.size()), hr);
  }
}

TEST(AuthenticodeVerdicts, SignerOrganisationIsReportedExactly) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  platform::AuthenticodeSigner signer;
  ASSERT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.sample("vendor.exe")), &signer), 0);
  EXPECT_EQ(signer.organisation, platform::FromUtf8(env.pki().publisher));
  ASSERT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.sample("case-org.exe")), &signer), 0);
  EXPECT_NE(signer.organisation, platform::FromUtf8(env.pki().publisher));
  EXPECT_TRUE(platform::EqualsNoCase(signer.organisation, platform::FromUtf8(env.pki().publisher)));
}

TEST(AuthenticodeVerdicts, PublisherAndRootsComeFromSettings) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::wstring otherOrgFile = platform::FromUtf8(env.sample("other-org.exe"));
  const std::wstring vendorFile = platform::FromUtf8(env.sample("vendor.exe"));

  ::setenv("VESKA_EXPECTED_PUBLISHER", "Other Software Inc.", 1);
  EXPECT_EQ(GetExpectedPublisherName(), L"Other Software Inc.");
  EXPECT_EQ(IsSignedByVendor(otherOrgFile, GetExpectedPublisherName()), 1);
  EXPECT_EQ(IsSignedByVendor(vendorFile, GetExpectedPublisherName()), 0);
  ::unsetenv("VESKA_EXPECTED_PUBLISHER");
  EXPECT_EQ(GetExpectedPublisherName(), std::wstring(kBuiltInPublisherName));

  // Without the vendor root nothing chains; a folder of roots works as a file does.
  ::setenv("VESKA_VENDOR_ROOTS", (env.dir() + "/nowhere").c_str(), 1);
  EXPECT_EQ(trust_test::VerifyFile(vendorFile), CERT_E_UNTRUSTEDROOT);
  const std::string rootsDir = env.dir() + "/roots";
  std::filesystem::create_directories(rootsDir);
  ASSERT_TRUE(veska_fixtures::CopyFile(env.pki().root.cert, rootsDir + "/vendor-root.pem"));
  ::setenv("VESKA_VENDOR_ROOTS", rootsDir.c_str(), 1);
  EXPECT_EQ(trust_test::VerifyFile(vendorFile), 0);
  // The untrusted root named as a vendor root makes its leaf pass the chain.
  ::setenv("VESKA_VENDOR_ROOTS", (env.pki().root.cert + ":" + env.pki().untrustedRoot.cert).c_str(), 1);
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.sample("untrusted.exe"))), 0);
  ::setenv("VESKA_VENDOR_ROOTS", env.pki().root.cert.c_str(), 1);
}

TEST(AuthenticodeVerdicts, MissingAndForeignFilesNeverPass) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::string text = env.dir() + "/plain.txt";
  ASSERT_TRUE(veska_fixtures::WriteText(text, "hello"));
  const std::string empty = env.dir() + "/empty.exe";
  ASSERT_TRUE(veska_fixtures::WriteText(empty, ""));
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(text)), TRUST_E_SUBJECT_FORM_UNKNOWN);
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(empty)), TRUST_E_SUBJECT_FORM_UNKNOWN);
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.dir() + "/missing.exe")), CRYPT_E_FILE_ERROR);
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.dir())), CRYPT_E_FILE_ERROR);
  EXPECT_EQ(trust_test::VerifyFile(L""), CRYPT_E_FILE_ERROR);
  EXPECT_EQ(IsSignedByVendor(L"", GetExpectedPublisherName()), 0);
  EXPECT_EQ(IsSignedByVendor(platform::FromUtf8(env.sample("vendor.exe")), L""), 0);
}

// Every single-byte change in the file's own bytes is caught, except in the
// checksum field that Authenticode leaves out of the digest.
TEST(AuthenticodeVerdicts, NoSingleByteChangeOutsideExcludedFieldsPasses) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  std::vector<std::uint8_t> pe;
  ASSERT_TRUE(veska_fixtures::ReadFile(env.sample("vendor.exe"), &pe));
  const std::size_t checksum = 0x40 + 4 + 20 + 64;
  const std::size_t security = 0x40 + 4 + 20 + 96 + 4 * 8;
  ASSERT_GT(pe.size(), security + 8);
  const std::size_t table = pe[security] | (pe[security + 1] << 8) | (pe[security + 2] << 16) |
                            (std::size_t(pe[security + 3]) << 24);
  ASSERT_LT(table + 8, pe.size());
  // The file's own bytes and the certificate table's header; the certificate
  // bag inside the signature is not signed by anyone (as on Windows).
  int passed = 0;
  for (std::size_t i = 0; i < table + 8; ++i) {
    std::vector<std::uint8_t> copy = pe;
    copy[i] ^= 0x80;
    if (trust_test::VerifyBuffer(copy.data(), copy.size()) == 0) {
      const bool excluded = (i >= checksum && i < checksum + 4);
      EXPECT_TRUE(excluded) << "change at offset " << i << " passed";
      ++passed;
    }
  }
  EXPECT_EQ(passed, 4);  // the four checksum bytes
}

// Restores an environment variable when it goes.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }
  void Set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void Unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// OpenSSL's own variables name a root of the attacker's choice: the
// code-signing store never takes them.
TEST(AuthenticodeVerdicts, OpenSslCertificateVariablesDoNotAddRoots) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::wstring foreign = platform::FromUtf8(env.sample("untrusted.exe"));
  ScopedEnv file("SSL_CERT_FILE"), dir("SSL_CERT_DIR");
  const std::string roots = env.dir() + "/openssl-roots";
  std::filesystem::create_directories(roots);
  ASSERT_TRUE(veska_fixtures::CopyFile(env.pki().untrustedRoot.cert, roots + "/foreign.pem"));
  file.Set(env.pki().untrustedRoot.cert);
  dir.Set(roots);
  platform::ResetAuthenticodeTrustStore();  // rebuilt with the variables set
  EXPECT_EQ(trust_test::VerifyFile(foreign), CERT_E_UNTRUSTEDROOT);
  EXPECT_EQ(IsSignedByVendor(foreign, GetExpectedPublisherName()), 0);
  EXPECT_EQ(trust_test::VerifyFile(platform::FromUtf8(env.sample("vendor.exe"))), 0) << "the vendor root still works";
  platform::ResetAuthenticodeTrustStore();
}

// The VESKA_* trust overrides act only in a hermetic root; without VESKA_ROOT
// every one of them is ignored.
TEST(AuthenticodeVerdicts, TrustOverridesActOnlyInAHermeticRoot) {
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::wstring vendorFile = platform::FromUtf8(env.sample("vendor.exe"));
  const std::wstring otherOrgFile = platform::FromUtf8(env.sample("other-org.exe"));
  ScopedEnv vesaRoot("VESKA_ROOT"), publisher("VESKA_EXPECTED_PUBLISHER"), vendorRoots("VESKA_VENDOR_ROOTS"),
      systemRoots("VESKA_SYSTEM_ROOTS"), extraCa("VESKA_EXTRA_CA_FILE");
  publisher.Set("Other Software Inc.");
  vendorRoots.Set(env.pki().root.cert);
  systemRoots.Set("0");
  extraCa.Set(env.pki().root.cert);
  struct Case {
    bool hermetic;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.hermetic ? "with VESKA_ROOT" : "without VESKA_ROOT");
    std::unique_ptr<veska_test::TestRoot> root;
    if (c.hermetic) root = std::make_unique<veska_test::TestRoot>(); else vesaRoot.Unset();
    EXPECT_EQ(TrustOverridesInUse().size(), c.hermetic ? 4u : 0u);
    EXPECT_EQ(GetExpectedPublisherName(), c.hermetic ? L"Other Software Inc." : std::wstring(kBuiltInPublisherName));
    const platform::AuthenticodeTrust trust = LoadCodeSigningTrust();
    EXPECT_EQ(trust.systemRoots, !c.hermetic);
    EXPECT_EQ(trust.vendorRoots.size(), c.hermetic ? 1u : 0u);
    EXPECT_EQ(LoadHttpSettings().extraCaFile, c.hermetic ? platform::FromUtf8(env.pki().root.cert) : L"");
    EXPECT_EQ(IsSignedByVendor(otherOrgFile, L"Other Software Inc."), c.hermetic ? 1 : 0);
    EXPECT_EQ(IsSignedByVendor(vendorFile, platform::FromUtf8(env.pki().publisher)), c.hermetic ? 1 : 0);
  }
}

}  // namespace
