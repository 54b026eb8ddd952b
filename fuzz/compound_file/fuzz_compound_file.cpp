// The compound-file reader and the Windows Installer digests from arbitrary
// bytes: opening, walking the tree, reading every stream and hashing the
// content and the metadata must never read out of bounds, loop or crash,
// and reading all streams never reads more bytes than the file has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "platform/compound_file.h"
#include "platform/msi_digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::CCompoundFile file;
  auto read = [data, size](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    if (offset > size || length > size - offset) return false;
    if (length) std::memcpy(out, data + offset, length);
    return true;
  };
  if (!file.Open(read, size)) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : file.Entries()) {
    if (entry.type != platform::CCompoundFile::Type::kStream) continue;
    file.ReadStream(entry, [&total](const std::uint8_t*, std::size_t n) {
      total += n;
      return true;
    });
  }
  if (total > size) std::abort();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1) platform::HashMsiContent(file, md);
  EVP_MD_CTX_free(md);
  std::vector<std::uint8_t> prehash;
  platform::MsiMetadataDigest(file, EVP_sha256(), &prehash);
  return 0;
}
