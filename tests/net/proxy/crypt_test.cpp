// The stored-credential cipher against independent computations: the key is
// derived here by hand from SHA-1 as CryptDeriveKey documents it, and the
// ciphertext is produced by the openssl command-line tool.
#include "platform/crypt.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/exceptions.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::Bytes;

std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (BYTE c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// CryptDeriveKey for keys longer than the hash: SHA1((0x36*64) ^ h) || SHA1((0x5C*64) ^ h).
Bytes HandDerivedKey(const std::wstring& passPhrase, std::size_t keyBytes) {
  std::string utf16;
  for (wchar_t c : passPhrase) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>((c >> 8) & 0xFF);
  }
  unsigned char h[20];
  SHA1(reinterpret_cast<const unsigned char*>(utf16.data()), utf16.size(), h);  // the whole phrase
  unsigned char b1[64], b2[64];
  for (int i = 0; i < 64; ++i) {
    b1[i] = static_cast<unsigned char>(0x36 ^ (i < 20 ? h[i] : 0));
    b2[i] = static_cast<unsigned char>(0x5C ^ (i < 20 ? h[i] : 0));
  }
  unsigned char k[40];
  SHA1(b1, 64, k);
  SHA1(b2, 64, k + 20);
  return Bytes(k, k + keyBytes);
}

Bytes OpensslEnc(const fs::path& dir, const char* cipher, const Bytes& key, std::size_t ivBytes, const Bytes& plain) {
  fs::path in = dir / "plain.bin", out = dir / "cipher.bin";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                            static_cast<std::streamsize>(plain.size()));
  std::string cmd = std::string("openssl enc -") + cipher + " -K " + Hex(key) + " -iv " +
                    std::string(ivBytes * 2, '0') + " -in '" + in.string() + "' -out '" + out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(out, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), {});
  return Bytes(s.begin(), s.end());
}

Bytes Plaintext(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>((i * 29 + 7) & 0xFF);
  return b;
}

class CryptTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetAesAvailable(true); }
  veska_test::TestRoot root_;
  const std::wstring phrase_ = L"=0TPz8mZ0FGbpNXZyRWZtVHZuV2Yw9GbuJXa2FGdu4WYp9mcwJ3bj5yb";
};

// Fixed vectors computed outside this code base with the openssl command line
// (P is phrase_ below; bash):
//   H=$(printf '%s' "$P" | iconv -f ASCII -t UTF-16LE | openssl dgst -sha1 -r | cut -c1-40)
//   pad() { for i in $(seq 0 63); do
//             if [ $i -lt 20 ]; then b=$((0x${H:$((2*i)):2} ^ $1)); else b=$1; fi
//             printf "\\x$(printf %02x $b)"; done; }
//   K=$(pad 0x36 | openssl dgst -sha1 -r | cut -c1-40)$(pad 0x5c | openssl dgst -sha1 -r | cut -c1-40)
//   key: the first 64 (AES-256) or 48 (Triple DES) hex digits of K
//   printf 'proxyuser\0' | iconv -f ASCII -t UTF-16LE |
//     openssl enc -aes-256-cbc -K <key> -iv 00000000000000000000000000000000 | xxd -p
//   (Triple DES: -des-ede3-cbc -K <key> -iv 0000000000000000)
// The hash covers the whole UTF-16LE pass phrase (2 x L bytes).
TEST_F(CryptTest, KeyDerivationMatchesTheDocumentedAlgorithm) {
  EXPECT_EQ(Hex(platform::Sha1("abc", 3)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  struct Case {
    bool aes;
    const char* key;
    const char* blob;  // flag + ciphertext of "proxyuser" in UTF-16LE with its zero
  };
  const Case cases[] = {
      {true, "21ea72c3d686bf291b2519536df780fba998a57a17e19d71aecbe5c64a616130",
       "0100000017985c628612549a7f421dbc095133b4f7f413fac1ef4da49fe29b6995cb483b"},
      {false, "21ea72c3d686bf291b2519536df780fba998a57a17e19d71",
       "000000006786d3fc8976ce1530bab58cb18fdc1702e231d85147d577"},
  };
  const Bytes plain = {'p', 0, 'r', 0, 'o', 0, 'x', 0, 'y', 0, 'u', 0, 's', 0, 'e', 0, 'r', 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aes ? "AES" : "3DES");
    platform::SetAesAvailable(c.aes);
    EXPECT_EQ(Hex(platform::DeriveCredentialKey(phrase_, c.aes)), c.key);
    EXPECT_EQ(Hex(platform::EncryptStream(plain, phrase_)), c.blob);
  }
  // Keys not longer than the hash are its first bytes.
  Bytes h = platform::Sha1("abc", 3);
  EXPECT_EQ(platform::DeriveKeyFromSha1(h, 16), Bytes(h.begin(), h.begin() + 16));
}

// Lengths around the block and chunk sizes (1008 for AES, 1024 for Triple DES).
TEST_F(CryptTest, StreamsAreByteIdenticalToOpensslEnc) {
  for (bool aes : {true, false}) {
    platform::SetAesAvailable(aes);
    const Bytes key = HandDerivedKey(phrase_, aes ? 32 : 24);
    for (std::size_t n : {2u, 8u, 15u, 16u, 17u, 512u, 1007u, 1008u, 1009u, 1023u, 1024u, 1025u, 2016u, 2048u, 5000u}) {
      SCOPED_TRACE(std::to_string(n) + (aes ? " AES" : " 3DES"));
      const Bytes plain = Plaintext(n);
      const Bytes blob = platform::EncryptStream(plain, phrase_);
      ASSERT_GE(blob.size(), 4u);
      EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{BYTE(aes ? 1 : 0), 0, 0, 0}));
      const Bytes expected = OpensslEnc(root_.path(), aes ? "aes-256-cbc" : "des-ede3-cbc", key, aes ? 16 : 8, plain);
      EXPECT_EQ(Bytes(blob.begin() + 4, blob.end()), expected);
      EXPECT_EQ(platform::DecryptStream(blob, phrase_), plain);
    }
  }
}

TEST_F(CryptTest, BadBlobsThrow) {
  EXPECT_THROW(platform::DecryptStream(Bytes{}, phrase_), CFileException);
  EXPECT_THROW(platform::DecryptStream(Bytes{1, 0, 0}, phrase_), CFileException);
  Bytes blob = platform::EncryptStream(Plaintext(30), phrase_);
  Bytes cut(blob.begin(), blob.end() - 3);
  EXPECT_THROW(platform::DecryptStream(cut, phrase_), CCryptLibException);
  // An AES blob where no AES provider exists.
  platform::SetAesAvailable(false);
  EXPECT_THROW(platform::DecryptStream(blob, phrase_), CCryptLibException);
}

TEST_F(CryptTest, Base64IsStandard) {
  EXPECT_EQ(platform::Base64Encode("", 0), "");
  EXPECT_EQ(platform::Base64Encode("f", 1), "Zg==");
  EXPECT_EQ(platform::Base64Encode("fo", 2), "Zm8=");
  EXPECT_EQ(platform::Base64Encode("foobar", 6), "Zm9vYmFy");
}

}  // namespace
