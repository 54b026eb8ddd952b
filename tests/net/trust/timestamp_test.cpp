// Time stamps on Authenticode signatures: the stamped time that the verifier
// reports, the trust store the authority must chain to, and time-stamp
// attributes that are damaged, repeated or removed.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/authenticode.h"
#include "platform/strformat.h"
#include "net/trust/trust_env.h"

namespace {

using trust_test::TrustEnv;

// A stamp can sit in either of two unsigned attributes: an RFC 3161 token under Microsoft's OID,
// or a PKCS#9 countersignature under the one below.
constexpr const char* kRfc3161 = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kCounterSignature = "1.2.840.113549.1.9.6";

HRESULT Verify(const std::string& path, platform::AuthenticodeSigner* signer = nullptr) {
  return trust_test::VerifyFile(platform::FromUtf8(path), signer);
}

// The result belongs to p7: do not free it or use it after p7 is gone. It is null when there is no
// signer.
PKCS7_SIGNER_INFO* FirstSigner(PKCS7* p7) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  return signers && sk_PKCS7_SIGNER_INFO_num(signers) > 0 ? sk_PKCS7_SIGNER_INFO_value(signers, 0) : nullptr;
}

// valueType is the ASN.1 type stored with the bytes, which lets a case pair a real time-stamp OID
// with the wrong kind of value.
bool AddUnsigned(PKCS7* p7, const char* oid, int valueType, const std::vector<unsigned char>& bytes) {
  return veska_fixtures::AddUnsignedAttribute(p7, oid, valueType, bytes);
}

// Repeats the signer's first unsigned attribute until there are count of them.
bool RepeatFirstUnsigned(PKCS7* p7, int count) {
  PKCS7_SIGNER_INFO* si = FirstSigner(p7);
  // sk_X509_ATTRIBUTE_num returns -1 for a null stack, so this covers a signer without unsigned
  // attributes as well as an empty stack.
  if (!si || sk_X509_ATTRIBUTE_num(si->unauth_attr) < 1) return false;
  X509_ATTRIBUTE* first = sk_X509_ATTRIBUTE_value(si->unauth_attr, 0);
  // Starting from one attribute, a count of 2 adds one copy and a count of 5 adds four. A stack
  // that already has enough is left alone.
  while (sk_X509_ATTRIBUTE_num(si->unauth_attr) < count) {
    // The stack owns its elements, and each is freed with p7. Pushing the same pointer again would
    // free it twice, so each entry is a duplicate.
    X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(first);
    if (!copy || !sk_X509_ATTRIBUTE_push(si->unauth_attr, copy)) return false;
  }
  return true;
}

bool DropUnsigned(PKCS7* p7) {
  PKCS7_SIGNER_INFO* si = FirstSigner(p7);
  if (!si) return false;
  sk_X509_ATTRIBUTE_pop_free(si->unauth_attr, X509_ATTRIBUTE_free);
  // The stack has just been freed together with its attributes. Without the reset, encoding or
  // freeing p7 would use it again; null means the optional field is absent.
  si->unauth_attr = nullptr;
  return true;
}

TEST(AuthenticodeTimeStamps, StampedTimeIsReported) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  // Read after TrustEnv has made the samples, so a stamp set one hour before their creation cannot
  // be later than now - 3600. The slack extends the window downwards for the time since then.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t slack = 30 * 60;  // the samples were made earlier in this run

  platform::AuthenticodeSigner signer;
  ASSERT_EQ(Verify(env.sample("timestamped.exe"), &signer), 0);
  EXPECT_TRUE(signer.timestamped);
  EXPECT_LE(signer.signingTime, now - 3600);
  EXPECT_GE(signer.signingTime, now - 3600 - slack);

  // Token and countersignature have to report the same time, here 500 days back, with the window
  // computed as above.
  for (const char* name : {"expired-timestamped.exe", "expired-timestamped.cab", "expired-countersigned.exe"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Verify(env.sample(name), &signer), 0);
    EXPECT_TRUE(signer.timestamped);
    EXPECT_LE(signer.signingTime, now - 500 * 86400);
    EXPECT_GE(signer.signingTime, now - 500 * 86400 - slack);
    EXPECT_EQ(signer.organisation, platform::FromUtf8(env.pki().publisher));
  }

  // signer still holds the stamped result of the loop. An unstamped file must reset both fields,
  // not leave the old values.
  ASSERT_EQ(Verify(env.sample("vendor.exe"), &signer), 0);
  EXPECT_FALSE(signer.timestamped);
  EXPECT_EQ(signer.signingTime, 0);
}

// The authority chains to the same trust store as the signer: naming its
// root as a vendor root makes its time stamps count.
TEST(AuthenticodeTimeStamps, AuthorityChainsToTheConfiguredRoots) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::string file = env.sample("expired-untrusted-tsa.exe");
  // The signer's certificate has expired, so the file depends on its stamp, and the stamp's
  // authority chains to a root that is not configured yet.
  EXPECT_EQ(Verify(file), TRUST_E_TIME_STAMP);
  ::setenv("VESKA_VENDOR_ROOTS", (env.pki().root.cert + ":" + env.pki().untrustedRoot.cert).c_str(), 1);
  // The same file passes now because Verify applies the settings on each call. The variable takes
  // several certificate paths separated by colons.
  EXPECT_EQ(Verify(file), 0);
  // Without the test root neither the signer nor the authority chains.
  ::setenv("VESKA_VENDOR_ROOTS", env.pki().untrustedRoot.cert.c_str(), 1);
  // Signer and authority both lack a root here, and the time stamp's code is the one reported.
  EXPECT_EQ(Verify(env.sample("expired-timestamped.exe")), TRUST_E_TIME_STAMP);
  ::setenv("VESKA_VENDOR_ROOTS", env.pki().root.cert.c_str(), 1);
  // The variable again has the value TrustEnv gave it, which later tests in this process rely on.
  // The checks since the first change are EXPECT, so a failure cannot skip the restoring call.
  EXPECT_EQ(Verify(env.sample("expired-timestamped.exe")), 0);
}

// Changes to the unsigned attributes leave the file's digest and the signer's
// signature intact, so only the time-stamp handling decides.
TEST(AuthenticodeTimeStamps, DamagedRepeatedAndMissingTimeStamps) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const std::vector<unsigned char> junkSequence = {0x30, 0x03, 0x02, 0x01, 0x00};
  const std::vector<unsigned char> someBytes = {0x01, 0x02, 0x03};

  // from names the sample and edit changes its parsed signature. vendor.exe passes without a
  // stamp, so its cases show that a damaged one is not ignored. The expired samples need theirs:
  // removal gives CERT_E_EXPIRED. Two copies pass and five fail, which leaves the exact limit
  // untested; the untouched case shows that rewriting alone does no harm.
  struct Case {
    const char* name;
    const char* from;
    std::function<bool(PKCS7*)> edit;
    HRESULT expected;
  } cases[] = {
      {"token that is an INTEGER", "vendor.exe",
       [&](PKCS7* p7) { return AddUnsigned(p7, kRfc3161, V_ASN1_INTEGER, someBytes); }, TRUST_E_TIME_STAMP},
      {"token that is a foreign SEQUENCE", "vendor.exe",
       [&](PKCS7* p7) { return AddUnsigned(p7, kRfc3161, V_ASN1_SEQUENCE, junkSequence); }, TRUST_E_TIME_STAMP},
      {"countersignature that is an OCTET STRING", "vendor.exe",
       [&](PKCS7* p7) { return AddUnsigned(p7, kCounterSignature, V_ASN1_OCTET_STRING, someBytes); },
       TRUST_E_TIME_STAMP},
      {"countersignature that is a foreign SEQUENCE", "vendor.exe",
       [&](PKCS7* p7) { return AddUnsigned(p7, kCounterSignature, V_ASN1_SEQUENCE, junkSequence); },
       TRUST_E_TIME_STAMP},
      {"good token followed by a damaged one", "expired-timestamped.exe",
       [&](PKCS7* p7) { return AddUnsigned(p7, kRfc3161, V_ASN1_SEQUENCE, junkSequence); }, TRUST_E_TIME_STAMP},
      {"good token twice", "expired-timestamped.exe", [](PKCS7* p7) { return RepeatFirstUnsigned(p7, 2); }, 0},
      {"good token more often than any signature carries", "expired-timestamped.exe",
       [](PKCS7* p7) { return RepeatFirstUnsigned(p7, 5); }, TRUST_E_TIME_STAMP},
      {"good countersignature twice", "expired-countersigned.exe",
       [](PKCS7* p7) { return RepeatFirstUnsigned(p7, 2); }, 0},
      {"token removed", "expired-timestamped.exe", DropUnsigned, CERT_E_EXPIRED},
      {"countersignature removed", "expired-countersigned.exe", DropUnsigned, CERT_E_EXPIRED},
      {"untouched", "expired-timestamped.exe", [](PKCS7*) { return true; }, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = env.dir() + "/edited-" + std::to_string(n++) + ".exe";
    std::string error;
    ASSERT_TRUE(veska_fixtures::EditPeSignature(env.sample(c.from), out, c.edit, &error)) << error;
    EXPECT_EQ(static_cast<unsigned>(Verify(out)), static_cast<unsigned>(c.expected));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(veska_fixtures::ReadFile(out, &bytes));
    // The buffer path has to treat time stamps exactly as the file path does, down to the error
    // code.
    EXPECT_EQ(trust_test::VerifyBuffer(bytes.data(), bytes.size()), Verify(out));
  }
}

}  // namespace
