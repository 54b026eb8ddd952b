/*
 * Encrypts and decrypts byte streams under a key made from a pass phrase, with hashing and Base64
 * helpers, through OpenSSL's EVP calls. EncryptStream puts a four-byte flag in front of the
 * ciphertext, and DecryptStream reads it to choose the same algorithm and key length again. Both
 * derive the key from a SHA-1 hash of the phrase and push chunks in order through one CryptCipher,
 * which serves a single message. A process-wide atomic switch picks the algorithm for new streams
 * and decides whether AES streams can be read.
 */
#include "platform/crypt.h"

#include <atomic>
#include <cstring>

#include <openssl/evp.h>

#include "platform/exceptions.h"

namespace platform {

namespace {

std::atomic<bool> g_aesAvailable{true};

constexpr std::size_t kSha1Size = 20;

[[noreturn]] void ThrowCrypt(const char* what) { throw CCryptLibException(what); }

const EVP_CIPHER* CipherFor(DWORD algorithm) {
  switch (algorithm) {
    case CALG_AES_256:
      return EVP_aes_256_cbc();
    case CALG_3DES:
      return EVP_des_ede3_cbc();
    default:
      return nullptr;
  }
}

// Both sizes are whole numbers of cipher blocks (63 * 16 and 128 * 8). Since the chaining carries
// over from chunk to chunk, the split does not change the ciphertext.
std::size_t ChunkSize(bool useAes) {
  // 1000 rounded down to the block unit, plus one unit.
  return useAes ? 1008 : 1024;
}

}  // namespace

Bytes Sha1(const void* data, std::size_t size) {
  Bytes out(kSha1Size);
  unsigned int len = 0;
  if (EVP_Digest(data, size, out.data(), &len, EVP_sha1(), nullptr) != 1 || len != kSha1Size)
    ThrowCrypt("SHA-1 failed");
  return out;
}

std::string Sha256Hex(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data, size, digest, &len, EVP_sha256(), nullptr) != 1) ThrowCrypt("SHA-256 failed");
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 0xf];
  }
  return out;
}

Bytes DeriveKeyFromSha1(const Bytes& hashValue, std::size_t keyBytes) {
  if (hashValue.size() != kSha1Size) ThrowCrypt("bad hash value");
  if (keyBytes <= hashValue.size()) return Bytes(hashValue.begin(), hashValue.begin() + keyBytes);
  if (keyBytes > 2 * kSha1Size) ThrowCrypt("key too long for the hash");
  // A 24-byte key takes all 20 bytes of the first hash and 4 of the second, a 32-byte key 20 and
  // 12. The XOR changes only the first 20 bytes of each block; the other 44 keep the fill value.
  BYTE inner[64];
  BYTE outer[64];
  std::memset(inner, 0x36, sizeof inner);
  std::memset(outer, 0x5C, sizeof outer);
  for (std::size_t i = 0; i < hashValue.size(); ++i) {
    inner[i] ^= hashValue[i];
    outer[i] ^= hashValue[i];
  }
  Bytes a = Sha1(inner, sizeof inner);
  Bytes b = Sha1(outer, sizeof outer);
  a.insert(a.end(), b.begin(), b.end());
  a.resize(keyBytes);
  return a;
}

Bytes DeriveCredentialKey(const std::wstring& passPhrase, bool useAes) {
  // The whole pass phrase in UTF-16LE is hashed (2 x L bytes). Hashing only
  // the first L bytes, as the Windows form does, leaves the user's digits
  // outside the hash, so every account would share one key.
  Bytes utf16;
  utf16.reserve(passPhrase.size() * 2);
  for (wchar_t c : passPhrase) {
    auto v = static_cast<std::uint32_t>(c);
    if (v > 0xFFFF) {  // outside the BMP: a surrogate pair, as Windows holds it
      // U+1F600 gives v = 0xF600, hi = 0xD800 + 0x3D = 0xD83D and lo = 0xDC00 + 0x200 = 0xDE00,
      // stored low byte first as 3D D8 00 DE.
      v -= 0x10000;
      std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (v >> 10));
      std::uint16_t lo = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
      utf16.push_back(static_cast<BYTE>(hi & 0xFF));
      utf16.push_back(static_cast<BYTE>(hi >> 8));
      utf16.push_back(static_cast<BYTE>(lo & 0xFF));
      utf16.push_back(static_cast<BYTE>(lo >> 8));
    } else {
      utf16.push_back(static_cast<BYTE>(v & 0xFF));
      utf16.push_back(static_cast<BYTE>(v >> 8));
    }
  }
  Bytes hash = Sha1(utf16.data(), utf16.size());
  return DeriveKeyFromSha1(hash, useAes ? 32 : 24);
}

CryptCipher::CryptCipher(DWORD algorithm, const Bytes& key, bool encrypt) : m_encrypt(encrypt) {
  const EVP_CIPHER* cipher = CipherFor(algorithm);
  if (!cipher) ThrowCrypt("unknown algorithm");
  // OpenSSL reads as many key bytes as the cipher needs and is not told the vector's size, so the
  // length is checked first.
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher))) ThrowCrypt("bad key length");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) ThrowCrypt("out of memory");
  const BYTE zeroIv[16] = {};
  if (EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), zeroIv, encrypt ? 1 : 0) != 1) {
    // The destructor does not run when a constructor throws, so the context is freed here by hand.
    EVP_CIPHER_CTX_free(ctx);
    ThrowCrypt("cipher initialisation failed");
  }
  EVP_CIPHER_CTX_set_padding(ctx, 1);
  m_ctx = ctx;
}

CryptCipher::~CryptCipher() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(m_ctx)); }

std::size_t CryptCipher::BlockSize() const {
  return static_cast<std::size_t>(EVP_CIPHER_CTX_get_block_size(static_cast<EVP_CIPHER_CTX*>(m_ctx)));
}

Bytes CryptCipher::Update(const BYTE* data, std::size_t size, bool final) {
  if (m_finished) ThrowCrypt("cipher already finished");
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(m_ctx);
  // Leaves room for a block held back from an earlier call and for the padding block, as the
  // output can be longer than the input.
  Bytes out(size + 2 * BlockSize());
  int written = 0;
  int total = 0;
  if (size > 0) {
    if (size > static_cast<std::size_t>(INT32_MAX / 2)) ThrowCrypt("chunk too large");
    if (EVP_CipherUpdate(ctx, out.data(), &written, data, static_cast<int>(size)) != 1)
      ThrowCrypt(m_encrypt ? "encryption failed" : "decryption failed");
    total = written;
  }
  if (final) {
    // Set before the last step, so the object cannot be used again even if that step throws. When
    // decrypting, a length that is not whole blocks or padding that does not fit is found there.
    m_finished = true;
    if (EVP_CipherFinal_ex(ctx, out.data() + total, &written) != 1)
      ThrowCrypt(m_encrypt ? "encryption failed" : "decryption failed (bad data)");
    total += written;
  }
  out.resize(static_cast<std::size_t>(total));
  return out;
}

bool IsAesAvailable() { return g_aesAvailable.load(); }
void SetAesAvailable(bool available) { g_aesAvailable.store(available); }

Bytes EncryptStream(const Bytes& plain, const std::wstring& passPhrase) {
  // Read once, so the flag, key and cipher agree even when another thread changes the switch
  // meanwhile.
  const bool useAes = IsAesAvailable();
  const std::uint32_t flag = useAes ? 1 : 0;
  Bytes out;
  out.reserve(plain.size() + 4 + 16);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>((flag >> (8 * i)) & 0xFF));
  CryptCipher cipher(useAes ? CALG_AES_256 : CALG_3DES, DeriveCredentialKey(passPhrase, useAes), true);
  const std::size_t chunk = ChunkSize(useAes);
  std::size_t pos = 0;
  for (;;) {
    std::size_t n = std::min(chunk, plain.size() - pos);
    bool final = n < chunk;  // an exact multiple ends with an empty final chunk
    // 2000 bytes under AES go in as 1008 and 992, and the padding adds 16: with the flag the blob
    // has 2020 bytes. Empty input runs one empty final chunk and yields 4 + 16 bytes.
    Bytes piece = cipher.Update(plain.data() + pos, n, final);
    out.insert(out.end(), piece.begin(), piece.end());
    pos += n;
    if (final) break;
  }
  return out;
}

Bytes DecryptStream(const Bytes& blob, const std::wstring& passPhrase) {
  if (blob.size() < 4) throw CFileException(CFileException::genericException, 0, "end of file");
  const std::uint32_t flag = static_cast<std::uint32_t>(blob[0]) | (static_cast<std::uint32_t>(blob[1]) << 8) |
                             (static_cast<std::uint32_t>(blob[2]) << 16) | (static_cast<std::uint32_t>(blob[3]) << 24);
  // Any value other than 0 counts as AES, not just the 1 that EncryptStream writes.
  const bool useAes = flag != 0;
  // A blob written with AES cannot be read where no AES provider exists.
  if (useAes && !IsAesAvailable()) ThrowCrypt("no provider for the stored algorithm");
  CryptCipher cipher(useAes ? CALG_AES_256 : CALG_3DES, DeriveCredentialKey(passPhrase, useAes), false);
  const std::size_t chunk = ChunkSize(useAes);
  const BYTE* data = blob.data() + 4;
  const std::size_t size = blob.size() - 4;
  Bytes out;
  out.reserve(size);
  std::size_t pos = 0;
  for (;;) {
    std::size_t n = std::min(chunk, size - pos);
    // A blob of the flag alone makes one empty final chunk, which throws because there is no
    // padding block to remove.
    bool final = n < chunk;
    Bytes piece = cipher.Update(data + pos, n, final);
    out.insert(out.end(), piece.begin(), piece.end());
    pos += n;
    if (final) break;
  }
  return out;
}

std::string Base64Encode(const void* data, std::size_t size) {
  // Four characters for each started group of 3 bytes, plus the NUL that EVP_EncodeBlock appends:
  // 4 bytes of input need 8 + 1, and the resize below drops the NUL.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(data),
                          static_cast<int>(size));
  if (n < 0) ThrowCrypt("Base64 failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace platform
