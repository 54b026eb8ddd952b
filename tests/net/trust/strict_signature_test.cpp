// The verifier is as strict as Windows' certificate padding check: a signed
// file carries nothing its signatures do not cover, except the alignment
// zeros after a signature and the time stamps and nested signatures of a
// genuine signature, and each of those is verified. Every change here leaves
// the file's digest and the signer's signature intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "net/trust/trust_env.h"
#include "platform/authenticode.h"
#include "platform/strformat.h"

namespace {

using trust_test::TrustEnv;
namespace fs = std::filesystem;

// Unsigned attribute whose value is another whole PKCS#7 signature. Cases below store a foreign
// signature and a non-signature under it.
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";

// The path goes through trust_test::VerifyFile, which applies the trust settings again before each
// check.
HRESULT Verify(const std::string& path, platform::AuthenticodeSigner* signer = nullptr) {
  return trust_test::VerifyFile(platform::FromUtf8(path), signer);
}

// Reads a little-endian value; at + 3 must lie inside b. Only the top byte needs the cast: shifted
// by 24 as an int, a byte of 0x80 or more would reach the sign bit.
std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
// The inverse of Get32, low byte first. It overwrites in place, so the four bytes must already
// exist.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The security directory entry of a PE image (offset, size of the certificate table).
std::size_t SecurityEntry(const std::vector<std::uint8_t>& b) {
  // The value at 0x3C is the offset of the PE signature. Its 4 bytes and the 20-byte file header
  // precede the optional header, hence 24.
  const std::size_t opt = std::size_t(Get32(b, 0x3C)) + 24;
  // Magic 0x20B marks PE32+, whose data directories start at 112; those of PE32 start at 96.
  // Entries take 8 bytes and the security directory has index 4, so the result is opt + 144 or opt
  // + 128.
  return opt + ((b[opt] | (b[opt + 1] << 8)) == 0x20B ? 112 : 96) + 4 * 8;
}

bool AddUnsigned(PKCS7* p7, const char* oid, int valueType, const std::vector<unsigned char>& bytes) {
  return veska_fixtures::AddUnsignedAttribute(p7, oid, valueType, bytes);
}

// The DER of the whole signature of a signed PE file.
std::vector<unsigned char> SignatureDer(const std::string& path) {
  std::vector<std::uint8_t> file;
  // An unreadable file and DER that does not parse both give an empty vector, so callers have to
  // check for that.
  if (!veska_fixtures::ReadFile(path, &file)) return {};
  const std::size_t entry = SecurityEntry(file);
  // Unlike other directory entries, this one holds a file offset and not an RVA, so it indexes the
  // buffer directly.
  const std::size_t table = Get32(file, entry);
  const unsigned char* p = file.data() + table + 8;
  // The length in the WIN_CERTIFICATE header counts the 8 header bytes too. Parsing ends with the
  // outer SEQUENCE, so padding behind it is not taken in.
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(Get32(file, table) - 8));
  if (!p7) return {};
  unsigned char* der = nullptr;
  // Encoding again yields the signature without padding, which makes the result's size usable for
  // the gap computed below. OpenSSL allocates der, hence OPENSSL_free after the copy.
  const int length = i2d_PKCS7(p7, &der);
  PKCS7_free(p7);
  // A failed encoding returns a negative length; the range is then empty instead of running
  // backwards.
  std::vector<unsigned char> out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  return out;
}

// Changes the file's bytes directly.
bool EditBytes(const std::string& in, const std::string& out,
               const std::function<bool(std::vector<std::uint8_t>&)>& edit) {
  std::vector<std::uint8_t> bytes;
  // The input file stays as it is, so several cases can start from the same base. If reading or
  // the edit fails, nothing is written.
  return veska_fixtures::ReadFile(in, &bytes) && edit(bytes) && veska_fixtures::WriteFile(out, bytes);
}

TEST(StrictSignature, OnlyWhatAGenuineSignatureCarriesPasses) {
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  const veska_fixtures::Pki& pki = env.pki();
  const std::string dir = env.dir() + "/strict";
  fs::create_directories(dir);
  std::string error;

  // A rewritten vendor file whose signature leaves a gap to the next
  // multiple of 8 (the signature's length varies with its ECDSA value).
  std::string base;
  // Padding bytes that follow the signature of base: 1 to 7 once a file is chosen.
  std::size_t gap = 0;
  for (const char* name : {"vendor.exe", "vendor64.exe", "sha1.exe", "timestamped.exe"}) {
    const std::string rewritten = dir + "/base-" + name;
    // The callback changes nothing: the call is made only for the rewriting, so that base has been
    // through the same writer as the edited cases.
    ASSERT_TRUE(veska_fixtures::EditPeSignature(env.sample(name), rewritten, [](PKCS7*) { return true; }, &error))
        << error;
    const std::size_t length = SignatureDer(rewritten).size();
    // A length that is a multiple of 8 has no padding to test, and padding.back() below would be
    // called on an empty vector. A failed SignatureDer has size 0 and is passed over in the same
    // way.
    if (length % 8 != 0) {
      base = rewritten;
      // For example, a signature of 1541 bytes leaves a remainder of 5, so gap is 3 and the padded
      // length 1544.
      gap = 8 - length % 8;
      break;
    }
  }
  ASSERT_FALSE(base.empty()) << "no sample with a padded signature";
  // The base must pass before it is altered; otherwise a rejection below would say nothing about
  // the alteration.
  ASSERT_EQ(Verify(base), 0);

  const std::string nestedUntrusted = dir + "/nested-untrusted.exe";
  // The vendor's signature stays in place and the untrusted one is added to it, so a verifier that
  // looks only at the first signature would accept this file.
  ASSERT_TRUE(veska_fixtures::SignFile(pki.untrusted, env.sample("vendor.exe"), nestedUntrusted, &error, true))
      << error;
  // Genuine and by the vendor, but its digest is that of vendor64.exe. Nested into vendor.exe, it
  // can fail only for the file it describes.
  const std::vector<unsigned char> foreignSignature = SignatureDer(env.sample("vendor64.exe"));
  ASSERT_FALSE(foreignSignature.empty());
  const std::vector<unsigned char> someBytes(64, 0x5A);

  // make writes the variant to out and returns false on failure; expected is the exact code, with
  // 0 for a pass. The functions capture this test's locals by reference and must run before it
  // ends.
  struct Case {
    const char* what;
    std::function<bool(const std::string& out)> make;
    HRESULT expected;
  } cases[] = {
      {"a dual-signed file (osslsigncode -nest)",
       [&](const std::string& out) { return veska_fixtures::CopyFile(env.sample("nested.exe"), out); }, 0},
      {"an extra unsigned attribute",
       [&](const std::string& out) {
         // The file digest still matches here. TRUST_E_BAD_DIGEST is also the code for content
         // that no signature covers.
         return veska_fixtures::EditPeSignature(
             env.sample("vendor.exe"), out,
             [&](PKCS7* p7) { return AddUnsigned(p7, veska_fixtures::kPaddingAttribute, V_ASN1_OCTET_STRING, someBytes); },
             &error);
       },
       TRUST_E_BAD_DIGEST},
      {"an extra unsigned attribute next to a good time stamp",
       [&](const std::string& out) {
         // This OID is PKCS#9 signingTime, which belongs among the signed attributes. Neither a
         // familiar OID nor the valid stamp beside it excuses an unsigned attribute that nothing
         // verifies.
         return veska_fixtures::EditPeSignature(
             env.sample("timestamped.exe"), out,
             [&](PKCS7* p7) { return AddUnsigned(p7, "1.2.840.113549.1.9.5", V_ASN1_OCTET_STRING, someBytes); },
             &error);
       },
       TRUST_E_BAD_DIGEST},
      {"a file padded to a size with an unsigned attribute",
       [&](const std::string& out) {
         return veska_fixtures::PadSignatureTo(env.sample("vendor.exe"), out,
                                               fs::file_size(env.sample("vendor.exe")) + 4096, &error);
       },
       TRUST_E_BAD_DIGEST},
      {"a nested signature by an untrusted signer",
       [&](const std::string& out) { return veska_fixtures::CopyFile(nestedUntrusted, out); }, CERT_E_UNTRUSTEDROOT},
      {"a genuine signature of another file nested",
       [&](const std::string& out) {
         return veska_fixtures::EditPeSignature(
             env.sample("vendor.exe"), out,
             [&](PKCS7* p7) { return AddUnsigned(p7, kNestedSignature, V_ASN1_SEQUENCE, foreignSignature); }, &error);
       },
       TRUST_E_BAD_DIGEST},
      {"a nested signature that is no signature",
       [&](const std::string& out) {
         return veska_fixtures::EditPeSignature(
             env.sample("vendor.exe"), out,
             [&](PKCS7* p7) {
               // The value has the right ASN.1 type for the attribute, so it is refused only when
               // it is read as a signature. That gives TRUST_E_NOSIGNATURE and not the digest
               // code.
               return AddUnsigned(p7, kNestedSignature, V_ASN1_SEQUENCE, {0x30, 0x03, 0x02, 0x01, 0x00});
             },
             &error);
       },
       TRUST_E_NOSIGNATURE},
      {"alignment zeros inside the WIN_CERTIFICATE",
       [&](const std::string& out) {
         // Exactly gap zeros bring the length to a multiple of 8: 1541 + 3 = 1544. This is the one
         // appended content that passes.
         return veska_fixtures::AppendToSignature(base, out, std::vector<std::uint8_t>(gap, 0), &error);
       },
       0},
      {"zeros beyond the alignment inside the WIN_CERTIFICATE",
       [&](const std::string& out) {
         // The total is a multiple of 8 here too (1541 + 11 = 1552), so checking alignment and
         // zeros is not enough; the number of zeros has to stay below 8.
         return veska_fixtures::AppendToSignature(base, out, std::vector<std::uint8_t>(gap + 8, 0), &error);
       },
       TRUST_E_BAD_DIGEST},
      {"a byte that is not zero in the alignment",
       [&](const std::string& out) {
         std::vector<std::uint8_t> padding(gap, 0);
         // The last byte is set, so a check of only the first padding bytes would miss it when gap
         // is above 1.
         padding.back() = 1;
         return veska_fixtures::AppendToSignature(base, out, padding, &error);
       },
       TRUST_E_BAD_DIGEST},
      {"a byte that is not zero in the table's padding",
       [&](const std::string& out) {
         return EditBytes(base, out, [](std::vector<std::uint8_t>& b) {
           // base was chosen for its gap, so the file's last byte is padding and not part of the
           // DER.
           b.back() = 1;
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"trailing data in the certificate table",
       [&](const std::string& out) {
         return EditBytes(base, out, [](std::vector<std::uint8_t>& b) {
           const std::size_t entry = SecurityEntry(b);
           // The directory's size field grows by the same 8 bytes as the file. The table still
           // ends where the file ends, and only the extra zeros are left to object to.
           Put32(b, entry + 4, Get32(b, entry + 4) + 8);
           b.resize(b.size() + 8, 0);
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"a second WIN_CERTIFICATE in the table",
       [&](const std::string& out) {
         return EditBytes(base, out, [](std::vector<std::uint8_t>& b) {
           const std::size_t entry = SecurityEntry(b);
           const std::size_t table = Get32(b, entry), size = Get32(b, entry + 4);
           // The copy is needed because a vector cannot insert a range of its own elements:
           // growing invalidates the iterators.
           const std::vector<std::uint8_t> copy(b.begin() + table, b.begin() + table + size);
           b.insert(b.end(), copy.begin(), copy.end());
           // The directory now spans both entries. Each is a valid certificate by itself, but the
           // table may hold only one.
           Put32(b, entry + 4, static_cast<std::uint32_t>(2 * size));
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"zeros after a cabinet's signature beyond the alignment",
       [&](const std::string& out) {
         return EditBytes(env.sample("vendor.cab"), out, [](std::vector<std::uint8_t>& b) {
           // The length recorded at byte 48 grows with the file, so header and file size agree and
           // the zeros themselves must cause the failure.
           Put32(b, 48, Get32(b, 48) + 8);
           b.resize(b.size() + 8, 0);
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"a byte after a cabinet's signature",
       [&](const std::string& out) {
         return EditBytes(env.sample("vendor.cab"), out, [](std::vector<std::uint8_t>& b) {
           Put32(b, 48, Get32(b, 48) + 1);
           b.push_back(1);
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"a sector after a Windows Installer file's sectors",
       [&](const std::string& out) {
         return EditBytes(env.sample("vendor.msi"), out, [](std::vector<std::uint8_t>& b) {
           // No existing byte changes, so nothing the file records about its sectors accounts for
           // the new one.
           b.resize(b.size() + 512, 0);
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
      {"bytes after a Windows Installer file's last sector",
       [&](const std::string& out) {
         return EditBytes(env.sample("vendor-dse.msi"), out, [](std::vector<std::uint8_t>& b) {
           // Less than a sector, so a check that counts whole sectors would overlook it.
           b.resize(b.size() + 8, 0);
           return true;
         });
       },
       TRUST_E_BAD_DIGEST},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir + "/case-" + std::to_string(n++);
    ASSERT_TRUE(c.make(out)) << error;
    platform::AuthenticodeSigner signer;
    EXPECT_EQ(static_cast<unsigned>(Verify(out, &signer)), static_cast<unsigned>(c.expected));
    // The signer is compared only for passing files. For the dual-signed file too, it has to be
    // the vendor.
    if (c.expected == 0) {
      EXPECT_EQ(signer.organisation, platform::FromUtf8(pki.publisher));
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(veska_fixtures::ReadFile(out, &bytes));
    // Both entry points must return the same code for the same bytes, not merely agree on pass or
    // fail.
    EXPECT_EQ(trust_test::VerifyBuffer(bytes.data(), bytes.size()), Verify(out));
  }
}

// Debian's signed boot files (scripts/install-deps.sh takes them out of
// shim-signed and grub-efi-amd64-signed): real signatures of another
// toolchain. The grub files carry one signature each, which passes every
// rule above and then fails only for its root, which no store here holds.
// shim's table carries two WIN_CERTIFICATE entries: only the first is the
// file's signature, and the second is data no signature covers.
TEST(StrictSignature, DebiansSignedBootFiles) {
  const fs::path folder = "/usr/local/share/veska/signed-samples";
  // The samples come from the install script; a machine without them skips the test instead of
  // failing it.
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no signed boot files in " << folder;
  veska_test::TestRoot root;
  TrustEnv& env = TrustEnv::Get();
  ASSERT_TRUE(env.ok()) << env.error();
  int checked = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    platform::AuthenticodeSigner signer;
    const HRESULT hr = Verify(e.path().string(), &signer);
    // rfind with position 0 can match only at the start, so this tests for the prefix "shim".
    if (name.rfind("shim", 0) == 0) {
      EXPECT_EQ(static_cast<unsigned>(hr), static_cast<unsigned>(TRUST_E_BAD_DIGEST));
    } else {
      // The chaining code shows that digest and strictness checks were passed first. The signer is
      // filled in although verification failed, which the next check relies on.
      EXPECT_EQ(static_cast<unsigned>(hr), static_cast<unsigned>(CERT_E_CHAINING));
      EXPECT_NE(signer.subject.find(L"Debian Secure Boot Signer"), std::wstring::npos) << platform::ToUtf8(signer.subject);
    }
    ++checked;
  }
  // An empty folder would otherwise pass without testing a single file.
  EXPECT_GT(checked, 0);
}

}  // namespace
