// CryptoAPI stand-in on OpenSSL 3: SHA-1, CryptDeriveKey from a SHA-1 hash,
// AES-256 and Triple DES in CBC mode with the provider's defaults (all-zero
// IV, PKCS #5 padding), and the stream format of the stored credentials
// (4-byte little-endian algorithm flag, then the ciphertext, processed in
// chunks of 1008 bytes for AES and 1024 bytes for Triple DES). Output is
// byte-identical to what the Windows provider produces.
//
// Every failure throws CCryptLibException; a stream shorter than its flag
// throws CFileException (end of file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

enum : DWORD {
  CALG_SHA1 = 0x8004,
  CALG_3DES = 0x6603,
  CALG_AES_256 = 0x6610,
  PROV_RSA_SCHANNEL = 12,
  PROV_RSA_AES = 24,
};

namespace platform {

using Bytes = std::vector<BYTE>;

// SHA-1 of data (20 bytes).
Bytes Sha1(const void* data, std::size_t size);
// SHA-256 of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(const void* data, std::size_t size);

// CryptDeriveKey for a 20-byte SHA-1 hash value: keys longer than the hash
// (AES-256: 32, Triple DES: 24 bytes) come from SHA1(hash ^ 0x36..) ||
// SHA1(hash ^ 0x5C..); shorter keys are the first bytes of the hash.
Bytes DeriveKeyFromSha1(const Bytes& hashValue, std::size_t keyBytes);

// The key of the stored credentials: SHA-1 over the whole UTF-16LE pass
// phrase (2 x L bytes for L characters), derived for AES-256 (useAes) or
// Triple DES.
Bytes DeriveCredentialKey(const std::wstring& passPhrase, bool useAes);

// One CBC cipher with the Windows provider's defaults.
class CryptCipher {
 public:
  CryptCipher(DWORD algorithm, const Bytes& key, bool encrypt);  // CALG_AES_256 or CALG_3DES
  ~CryptCipher();
  CryptCipher(const CryptCipher&) = delete;
  CryptCipher& operator=(const CryptCipher&) = delete;

  std::size_t BlockSize() const;
  // CryptEncrypt / CryptDecrypt on one chunk; final adds/removes the padding.
  // The chaining carries over between calls.
  Bytes Update(const BYTE* data, std::size_t size, bool final);

 private:
  void* m_ctx = nullptr;  // EVP_CIPHER_CTX
  bool m_encrypt;
  bool m_finished = false;
};

// IsAesAvailable: 1 unless AES was switched off with SetAesAvailable (tests
// of the Triple DES form and of a system without an AES provider).
bool IsAesAvailable();
void SetAesAvailable(bool available);

// EncryptStream / DecryptStream of the stored-credential format.
Bytes EncryptStream(const Bytes& plain, const std::wstring& passPhrase);
Bytes DecryptStream(const Bytes& blob, const std::wstring& passPhrase);

// Standard Base64 (with '=' padding, no line breaks).
std::string Base64Encode(const void* data, std::size_t size);

}  // namespace platform
