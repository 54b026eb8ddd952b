// Content digest and metadata pre-hash of Windows Installer files.
#include "platform/msi_digest.h"

#include <memory>
#include <string_view>

namespace platform {
namespace {

// Low byte first whatever the host's byte order: u'D' (0x0044) becomes 44 00, the form in which
// IsSignatureStream compares entry names.
std::vector<std::uint8_t> Utf16Le(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return bytes;
}

bool IsSignatureStream(const CCompoundFile::Entry& entry) {
  return entry.name == MsiSignatureStreamName() || entry.name == MsiExtendedSignatureStreamName();
}

// An empty piece counts as success without reaching OpenSSL, since the data pointer of an empty
// container may be null.
bool Update(EVP_MD_CTX* md, const void* data, std::size_t length) {
  return length == 0 || EVP_DigestUpdate(md, data, length) == 1;
}

// Recurses depth first and stops at the first failure. The signature streams are skipped only
// while root is true; a stream of the same name in a deeper storage is hashed like any other.
bool HashStorage(const CCompoundFile& file, const CCompoundFile::Entry& storage, bool root, EVP_MD_CTX* md) {
  for (std::size_t index : storage.children) {
    const CCompoundFile::Entry& child = file.Entries()[index];
    if (root && IsSignatureStream(child)) continue;
    if (child.type == CCompoundFile::Type::kStream) {
      if (!file.ReadStream(child, [md](const std::uint8_t* data, std::size_t n) { return Update(md, data, n); }))
        return false;
    } else if (!HashStorage(file, child, false, md)) {
      return false;
    }
  }
  return Update(md, storage.clsid.data(), storage.clsid.size());
}

// The fields go in without separators or lengths, so their order alone defines the digest and must
// not change. Once one update fails, ok skips the rest.
bool HashMetadata(const CCompoundFile::Entry& entry, EVP_MD_CTX* md) {
  const bool root = entry.type == CCompoundFile::Type::kRoot;
  bool ok = root || Update(md, entry.name.data(), entry.name.size());
  if (entry.type == CCompoundFile::Type::kStream) {
    // Written out byte by byte, so the host's byte order does not matter: a size of 0x12345 gives
    // 45 23 01 00.
    const std::uint8_t size[4] = {static_cast<std::uint8_t>(entry.size), static_cast<std::uint8_t>(entry.size >> 8),
                                  static_cast<std::uint8_t>(entry.size >> 16),
                                  static_cast<std::uint8_t>(entry.size >> 24)};
    ok = ok && Update(md, size, sizeof size);
  } else {
    ok = ok && Update(md, entry.clsid.data(), entry.clsid.size());
  }
  ok = ok && Update(md, entry.stateBits.data(), entry.stateBits.size());
  if (!root) {
    ok = ok && Update(md, entry.creationTime.data(), entry.creationTime.size()) &&
         Update(md, entry.modifiedTime.data(), entry.modifiedTime.size());
  }
  return ok;
}

// Unlike HashStorage, a storage's own fields come before its children here. Streams have no
// children, so they need only HashMetadata.
bool PrehashStorage(const CCompoundFile& file, const CCompoundFile::Entry& storage, bool root, EVP_MD_CTX* md) {
  if (!HashMetadata(storage, md)) return false;
  for (std::size_t index : storage.children) {
    const CCompoundFile::Entry& child = file.Entries()[index];
    if (root && IsSignatureStream(child)) continue;
    const bool ok = child.type == CCompoundFile::Type::kStream ? HashMetadata(child, md)
                                                               : PrehashStorage(file, child, false, md);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const std::vector<std::uint8_t>& MsiSignatureStreamName() {
  // The literal is split after \x05 because a hex escape takes in every hex digit that follows,
  // and the D would become part of it.
  static const std::vector<std::uint8_t> name = Utf16Le(u"\x05" u"DigitalSignature");
  return name;
}

const std::vector<std::uint8_t>& MsiExtendedSignatureStreamName() {
  static const std::vector<std::uint8_t> name = Utf16Le(u"\x05" u"MsiDigitalSignatureEx");
  return name;
}

// Leaves md unfinished, so the caller can feed it other data first and takes the final digest
// itself.
bool HashMsiContent(const CCompoundFile& file, EVP_MD_CTX* md) {
  return HashStorage(file, file.Root(), true, md);
}

// The context is freed on every return path, and out is written only once the digest is complete.
bool MsiMetadataDigest(const CCompoundFile& file, const EVP_MD* md, std::vector<std::uint8_t>* out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  if (!PrehashStorage(file, file.Root(), true, ctx.get())) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
  out->assign(digest, digest + length);
  return true;
}

}  // namespace platform
