// Authenticode verification of PE images, cabinets and Windows Installer
// files on OpenSSL 3.
#include "platform/authenticode.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/compound_file.h"
#include "platform/der.h"
#include "platform/fileutil.h"
#include "platform/msi_digest.h"
#include "platform/root_trust.h"
#include "platform/strformat.h"
#include "platform/system_roots.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";
constexpr const char* kSpcCabData = "1.3.6.1.4.1.311.2.1.25";
constexpr const char* kSpcSipInfo = "1.3.6.1.4.1.311.2.1.30";  // Windows Installer files
constexpr std::uint64_t kMaxSignatureSize = 64ull << 20;  // far above any real signature
constexpr std::size_t kMaxRootFileBytes = 16u << 20;       // a PEM bundle of vendor roots
constexpr std::size_t kHeadSize = 64 * 1024;

// ---------------------------------------------------------------------------
// Byte sources: a buffer in memory or a file read with pread.

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Copies [offset, offset+length) into out; false when outside the source.
  virtual bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const = 0;
  // Feeds [offset, offset+length) into the digest.
  virtual bool Hash(EVP_MD_CTX* md, std::uint64_t offset, std::uint64_t length) const = 0;

  bool InRange(std::uint64_t offset, std::uint64_t length) const {
    return offset <= Size() && length <= Size() - offset;
  }
  bool U16(std::uint64_t offset, std::uint32_t* v) const {
    std::uint8_t b[2];
    if (!Read(offset, 2, b)) return false;
    *v = b[0] | (b[1] << 8);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t* v) const {
    std::uint8_t b[4];
    if (!Read(offset, 4, b)) return false;
    *v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    return true;
  }
};

class BufferSource final : public Source {
 public:
  BufferSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override {
    if (!InRange(offset, length)) return false;
    if (length) std::memcpy(out, data_ + offset, length);
    return true;
  }
  bool Hash(EVP_MD_CTX* md, std::uint64_t offset, std::uint64_t length) const override {
    if (!InRange(offset, length)) return false;
    return length == 0 || EVP_DigestUpdate(md, data_ + offset, length) == 1;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Reads with pread (no mapping: a file that shrinks under us is a read error,
// not a SIGBUS). The first 64 KiB are kept for the header parsers.
class FileSource final : public Source {
 public:
  ~FileSource() override {
    if (fd_ >= 0 && owned_) ::close(fd_);
  }
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return Load();
  }
  // Reads a descriptor the caller keeps open.
  bool Borrow(int fd) {
    fd_ = fd;
    owned_ = false;
    return Load();
  }
  bool Load() {
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size_, kHeadSize)));
    return PreadAll(0, head_.size(), head_.data());
  }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, std::uint8_t* out) const override {
    if (!InRange(offset, length)) return false;
    if (offset + length <= head_.size()) {
      if (length) std::memcpy(out, head_.data() + offset, length);
      return true;
    }
    return PreadAll(offset, length, out);
  }
  bool Hash(EVP_MD_CTX* md, std::uint64_t offset, std::uint64_t length) const override {
    if (!InRange(offset, length)) return false;
    if (offset < head_.size()) {
      std::uint64_t n = std::min<std::uint64_t>(length, head_.size() - offset);
      if (EVP_DigestUpdate(md, head_.data() + offset, n) != 1) return false;
      offset += n;
      length -= n;
    }
    if (length == 0) return true;
    constexpr std::size_t kChunk = 1 << 20;
    if (buffer_.size() < kChunk) buffer_.resize(kChunk);
    while (length > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
      if (!PreadAll(offset, n, buffer_.data())) return false;
      if (EVP_DigestUpdate(md, buffer_.data(), n) != 1) return false;
      offset += n;
      length -= n;
    }
    return true;
  }

 private:
  bool PreadAll(std::uint64_t offset, std::size_t length, std::uint8_t* out) const {
    while (length > 0) {
      ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_ = -1;
  bool owned_ = true;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> head_;
  mutable std::vector<std::uint8_t> buffer_;
};

// ---------------------------------------------------------------------------
// Containers: where the signature is and which bytes the digest covers.

struct Range {
  std::uint64_t offset;
  std::uint64_t length;
};

struct Subject {
  const char* subjectOid = nullptr;     // SpcIndirectDataContent data type
  std::vector<Range> hashed;            // in file order
  std::uint64_t signatureOffset = 0;    // the DER PKCS#7 and its zero padding
  std::uint64_t signatureLength = 0;
  // Windows Installer files: the digest walks the compound file's streams,
  // and the signature (and the extended signature's pre-hash, when there is
  // one) are streams of its root.
  std::unique_ptr<CCompoundFile> compound;
  std::vector<std::uint8_t> signature;
  bool hasMetadataDigest = false;
  std::vector<std::uint8_t> metadataDigest;
};

// The end of an entry of length bytes padded to the next multiple of 8.
constexpr std::uint64_t AlignedEnd(std::uint64_t length) { return (length + 7) & ~std::uint64_t(7); }

bool IsPe(const Source& src) {
  std::uint8_t mz[2];
  return src.Read(0, 2, mz) && mz[0] == 'M' && mz[1] == 'Z';
}

bool IsCab(const Source& src) {
  std::uint8_t m[4];
  return src.Read(0, 4, m) && std::memcmp(m, "MSCF", 4) == 0;
}

HRESULT ParsePe(const Source& src, Subject* out) {
  std::uint32_t lfanew = 0;
  if (!src.U32(0x3C, &lfanew)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  std::uint8_t sig[4];
  if (!src.Read(lfanew, 4, sig) || std::memcmp(sig, "PE\0\0", 4) != 0) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  const std::uint64_t coff = std::uint64_t(lfanew) + 4;
  std::uint32_t optSize = 0, magic = 0;
  if (!src.U16(coff + 16, &optSize)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  const std::uint64_t opt = coff + 20;
  if (!src.InRange(opt, optSize) || !src.U16(opt, &magic)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  std::uint64_t countField = 0, dirs = 0;
  if (magic == 0x10B) {
    countField = opt + 92;
    dirs = opt + 96;
  } else if (magic == 0x20B) {
    countField = opt + 108;
    dirs = opt + 112;
  } else {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  const std::uint64_t checksum = opt + 64;
  const std::uint64_t optEnd = opt + optSize;
  std::uint32_t dirCount = 0;
  if (countField + 4 > optEnd || !src.U32(countField, &dirCount)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  const std::uint64_t security = dirs + 4 * 8;  // IMAGE_DIRECTORY_ENTRY_SECURITY
  if (dirCount < 5 || security + 8 > optEnd) return TRUST_E_NOSIGNATURE;
  std::uint32_t certOffset = 0, certSize = 0;
  if (!src.U32(security, &certOffset) || !src.U32(security + 4, &certSize)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (certOffset == 0 && certSize == 0) return TRUST_E_NOSIGNATURE;
  // The certificate table must lie behind the headers and inside the file.
  if (certOffset < security + 8 || certSize < 8 || !src.InRange(certOffset, certSize)) return TRUST_E_NOSIGNATURE;
  // Nothing may follow it: bytes there would be covered by no digest.
  if (std::uint64_t(certOffset) + certSize != src.Size()) return TRUST_E_BAD_DIGEST;
  std::uint32_t length = 0, revisionType = 0;
  if (!src.U32(certOffset, &length) || !src.U32(certOffset + 4, &revisionType)) return TRUST_E_NOSIGNATURE;
  // WIN_CERTIFICATE revision 2.0, type PKCS_SIGNED_DATA.
  if (revisionType != 0x00020200u || length < 8 || length > certSize) return TRUST_E_NOSIGNATURE;
  // The table holds exactly one entry: after it only its alignment padding
  // (zeros up to the next multiple of 8) may follow.
  if (certSize > AlignedEnd(length)) return TRUST_E_BAD_DIGEST;
  for (std::uint32_t i = length; i < certSize; ++i) {
    std::uint8_t b = 0;
    if (!src.Read(std::uint64_t(certOffset) + i, 1, &b) || b != 0) return TRUST_E_BAD_DIGEST;
  }
  out->subjectOid = kSpcPeImageData;
  out->hashed = {{0, checksum},
                 {checksum + 4, security - (checksum + 4)},
                 {security + 8, certOffset - (security + 8)}};
  out->signatureOffset = std::uint64_t(certOffset) + 8;
  out->signatureLength = std::uint64_t(length) - 8;
  return 0;
}

bool IsCompoundFile(const Source& src) {
  std::uint8_t m[8];
  return src.Read(0, sizeof m, m) && CCompoundFile::HasSignature(m, sizeof m);
}

// Reads a whole stream of at most limit bytes into out.
bool ReadSmallStream(const CCompoundFile& file, const CCompoundFile::Entry& stream, std::uint64_t limit,
                     std::vector<std::uint8_t>* out) {
  if (stream.type != CCompoundFile::Type::kStream || stream.size > limit) return false;
  out->clear();
  out->reserve(static_cast<std::size_t>(stream.size));
  return file.ReadStream(stream, [out](const std::uint8_t* data, std::size_t n) {
    out->insert(out->end(), data, data + n);
    return true;
  });
}

HRESULT ParseMsi(const Source& src, Subject* out) {
  auto file = std::make_unique<CCompoundFile>();
  auto read = [&src](std::uint64_t offset, std::size_t length, std::uint8_t* data) {
    return src.Read(offset, length, data);
  };
  if (!file->Open(read, src.Size())) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  // Bytes behind the sectors would be covered by no digest.
  if (!file->EndsWithItsSectors()) return TRUST_E_BAD_DIGEST;
  const CCompoundFile::Entry* signature = file->Child(file->Root(), MsiSignatureStreamName());
  if (!signature || !ReadSmallStream(*file, *signature, kMaxSignatureSize, &out->signature) ||
      out->signature.empty())
    return TRUST_E_NOSIGNATURE;
  if (const CCompoundFile::Entry* extended = file->Child(file->Root(), MsiExtendedSignatureStreamName())) {
    if (!ReadSmallStream(*file, *extended, EVP_MAX_MD_SIZE, &out->metadataDigest)) return TRUST_E_BAD_DIGEST;
    out->hasMetadataDigest = true;
  }
  out->subjectOid = kSpcSipInfo;
  out->signatureLength = out->signature.size();
  out->compound = std::move(file);
  return 0;
}

HRESULT ParseCab(const Source& src, Subject* out) {
  constexpr std::uint32_t kPrevCabinet = 0x0001, kNextCabinet = 0x0002, kReservePresent = 0x0004;
  std::uint32_t reserved1 = 0, flags = 0, cFolders = 0, coffFiles = 0;
  if (!src.U32(4, &reserved1) || !src.U16(30, &flags) || !src.U16(26, &cFolders) || !src.U32(16, &coffFiles))
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (!(flags & kReservePresent)) return TRUST_E_NOSIGNATURE;
  if (flags & kPrevCabinet) return TRUST_E_SUBJECT_FORM_UNKNOWN;  // continuation volumes are not signed alone
  std::uint32_t reserveSizes = 0, marker = 0, sigPos = 0, sigLen = 0;
  if (!src.U32(36, &reserveSizes) || !src.U32(40, &marker) || !src.U32(44, &sigPos) || !src.U32(48, &sigLen))
    return TRUST_E_NOSIGNATURE;
  // cbCFHeader 20, cbCFFolder 0, cbCFData 0; the reserve opens with the signature marker.
  if (reserveSizes != 20 || marker != 0x00100000u || sigPos == 0 || sigLen == 0) return TRUST_E_NOSIGNATURE;
  if (sigPos < 60 || !src.InRange(sigPos, sigLen)) return TRUST_E_NOSIGNATURE;
  if (std::uint64_t(sigPos) + sigLen != src.Size()) return TRUST_E_BAD_DIGEST;
  // reserved1 is outside the digest; a signed cabinet has it zero.
  if (reserved1 != 0) return TRUST_E_BAD_DIGEST;
  // The header ends with the optional set names and the folder table, then
  // the file table begins at coffFiles.
  std::uint64_t idx = 60;
  int names = ((flags & kPrevCabinet) ? 2 : 0) + ((flags & kNextCabinet) ? 2 : 0);
  for (int n = 0; n < names; ++n) {
    for (int i = 0;; ++i) {
      std::uint8_t c = 0;
      if (idx >= sigPos || i > 255 || !src.Read(idx, 1, &c)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
      ++idx;
      if (c == 0) break;
    }
  }
  idx += std::uint64_t(cFolders) * 8;
  if (idx >= sigPos || idx != coffFiles) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  out->subjectOid = kSpcCabData;
  out->hashed = {{0, 4}, {8, 26}, {56, sigPos - 56u}};
  out->signatureOffset = sigPos;
  out->signatureLength = sigLen;
  return 0;
}

// ---------------------------------------------------------------------------
// OpenSSL helpers.

struct Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(ASN1_SEQUENCE_ANY* p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
template <class T>
using Ptr = std::unique_ptr<T, Free>;

bool OidIs(const ASN1_OBJECT* obj, const char* dotted) {
  if (!obj) return false;
  char text[128];
  int n = OBJ_obj2txt(text, sizeof text, obj, 1);
  return n > 0 && n < static_cast<int>(sizeof text) && std::strcmp(text, dotted) == 0;
}

// The digests Authenticode signatures use; MD5 and unknown ones are refused.
const EVP_MD* AllowedDigest(const ASN1_OBJECT* alg) {
  switch (OBJ_obj2nid(alg)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// The contents octets of one DER element (the part that Authenticode's
// messageDigest covers: the SpcIndirectDataContent without tag and length).
bool DerContents(const unsigned char* der, long size, const unsigned char** contents, long* length) {
  const unsigned char* p = der;
  int tag = 0, xclass = 0;
  if (!EnterDerElement(&p, der + size, &tag, &xclass, length)) return false;
  *contents = p;
  return true;
}

struct IndirectData {
  const EVP_MD* md = nullptr;
  std::vector<std::uint8_t> digest;
  const unsigned char* content = nullptr;  // SEQUENCE contents octets, for messageDigest
  long contentLength = 0;
};

HRESULT ParseIndirectData(PKCS7* p7, const char* subjectOid, IndirectData* out) {
  if (!PKCS7_type_is_signed(p7) || !p7->d.sign) return TRUST_E_NOSIGNATURE;
  PKCS7* inner = p7->d.sign->contents;
  if (!inner || !OidIs(inner->type, kSpcIndirectData)) return TRUST_E_NOSIGNATURE;
  ASN1_TYPE* any = inner->d.other;
  if (!any || any->type != V_ASN1_SEQUENCE || !any->value.sequence) return CRYPT_E_ASN1_BADTAG;
  const unsigned char* der = any->value.sequence->data;
  long derLength = any->value.sequence->length;
  if (!DerContents(der, derLength, &out->content, &out->contentLength)) return CRYPT_E_ASN1_BADTAG;

  const unsigned char* p = der;
  Ptr<ASN1_SEQUENCE_ANY> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, derLength));
  if (!seq || sk_ASN1_TYPE_num(seq.get()) < 2) return CRYPT_E_ASN1_BADTAG;
  ASN1_TYPE* data = sk_ASN1_TYPE_value(seq.get(), 0);
  ASN1_TYPE* digestInfo = sk_ASN1_TYPE_value(seq.get(), 1);
  if (data->type != V_ASN1_SEQUENCE || digestInfo->type != V_ASN1_SEQUENCE) return CRYPT_E_ASN1_BADTAG;

  p = data->value.sequence->data;
  Ptr<ASN1_SEQUENCE_ANY> dataSeq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, data->value.sequence->length));
  if (!dataSeq || sk_ASN1_TYPE_num(dataSeq.get()) < 1) return CRYPT_E_ASN1_BADTAG;
  ASN1_TYPE* type = sk_ASN1_TYPE_value(dataSeq.get(), 0);
  if (type->type != V_ASN1_OBJECT || !OidIs(type->value.object, subjectOid)) return TRUST_E_SUBJECT_FORM_UNKNOWN;

  p = digestInfo->value.sequence->data;
  Ptr<X509_SIG> sig(d2i_X509_SIG(nullptr, &p, digestInfo->value.sequence->length));
  if (!sig) return CRYPT_E_ASN1_BADTAG;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(sig.get(), &alg, &digest);
  const ASN1_OBJECT* algOid = nullptr;
  X509_ALGOR_get0(&algOid, nullptr, nullptr, alg);
  out->md = AllowedDigest(algOid);
  if (!out->md) return NTE_BAD_ALGID;
  if (!digest || ASN1_STRING_length(digest) != EVP_MD_get_size(out->md)) return TRUST_E_BAD_DIGEST;
  out->digest.assign(ASN1_STRING_get0_data(digest), ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest));
  return 0;
}

// A Windows Installer file's digest. With the extended signature the stored
// pre-hash must be the metadata's, and it starts the content digest.
HRESULT HashCompoundFile(const Subject& subject, const IndirectData& indirect, EVP_MD_CTX* ctx) {
  if (subject.hasMetadataDigest) {
    std::vector<std::uint8_t> prehash;
    if (!MsiMetadataDigest(*subject.compound, indirect.md, &prehash)) return TRUST_E_BAD_DIGEST;
    if (prehash.size() != subject.metadataDigest.size() ||
        CRYPTO_memcmp(prehash.data(), subject.metadataDigest.data(), prehash.size()) != 0)
      return TRUST_E_BAD_DIGEST;
    if (EVP_DigestUpdate(ctx, prehash.data(), prehash.size()) != 1) return TRUST_E_BAD_DIGEST;
  }
  return HashMsiContent(*subject.compound, ctx) ? 0 : CRYPT_E_FILE_ERROR;
}

HRESULT CheckFileDigest(const Source& src, const Subject& subject, const IndirectData& indirect) {
  Ptr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), indirect.md, nullptr) != 1) return TRUST_E_BAD_DIGEST;
  for (const Range& r : subject.hashed) {
    if (!src.Hash(ctx.get(), r.offset, r.length)) return CRYPT_E_FILE_ERROR;
  }
  if (subject.compound) {
    HRESULT hr = HashCompoundFile(subject, indirect, ctx.get());
    if (hr != 0) return hr;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &mdLength) != 1) return TRUST_E_BAD_DIGEST;
  if (mdLength != indirect.digest.size() || CRYPTO_memcmp(md, indirect.digest.data(), mdLength) != 0)
    return TRUST_E_BAD_DIGEST;
  return 0;
}

// Authenticated attributes of a signer: contentType names the expected type
// (when contentTypeOid is null the attribute may be missing, otherwise it must
// be there), messageDigest is the digest of content, and the signature over
// the attributes verifies with cert's key. p7 is the SignedData that holds si.
HRESULT CheckSignedAttributes(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* cert, const char* contentTypeOid,
                              const char* optionalContentTypeOid, const unsigned char* content, long contentLength) {
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
  if (!attrs || sk_X509_ATTRIBUTE_num(attrs) == 0) return NTE_BAD_SIGNATURE;
  ASN1_TYPE* contentType = PKCS7_get_signed_attribute(si, NID_pkcs9_contentType);
  if (contentTypeOid) {
    if (!contentType || contentType->type != V_ASN1_OBJECT || !OidIs(contentType->value.object, contentTypeOid))
      return NTE_BAD_SIGNATURE;
  } else if (contentType) {
    if (contentType->type != V_ASN1_OBJECT || !optionalContentTypeOid ||
        !OidIs(contentType->value.object, optionalContentTypeOid))
      return NTE_BAD_SIGNATURE;
  }
  if (!si->digest_alg) return NTE_BAD_ALGID;
  const ASN1_OBJECT* digestAlg = nullptr;
  X509_ALGOR_get0(&digestAlg, nullptr, nullptr, si->digest_alg);
  const EVP_MD* md = AllowedDigest(digestAlg);
  if (!md) return NTE_BAD_ALGID;
  if (contentLength < 0 || (contentLength > 0 && !content)) return TRUST_E_BAD_DIGEST;

  ASN1_OCTET_STRING* messageDigest = PKCS7_digest_from_attributes(attrs);
  unsigned char computed[EVP_MAX_MD_SIZE];
  unsigned int computedLength = 0;
  static const unsigned char kNothing = 0;
  const unsigned char* bytes = contentLength > 0 ? content : &kNothing;
  if (!messageDigest ||
      EVP_Digest(bytes, static_cast<std::size_t>(contentLength), computed, &computedLength, md, nullptr) != 1 ||
      ASN1_STRING_length(messageDigest) != static_cast<int>(computedLength) ||
      CRYPTO_memcmp(ASN1_STRING_get0_data(messageDigest), computed, computedLength) != 0)
    return TRUST_E_BAD_DIGEST;

  // PKCS7_signatureVerify recomputes the content digest from an md BIO and
  // then checks the signature over the DER of the attributes.
  Ptr<BIO> chain(BIO_new(BIO_f_md()));
  if (!chain || BIO_set_md(chain.get(), md) != 1) return NTE_BAD_SIGNATURE;
  BIO* sink = BIO_new(BIO_s_null());
  if (!sink) return NTE_BAD_SIGNATURE;
  BIO_push(chain.get(), sink);
  if (contentLength > 0 && BIO_write(chain.get(), content, static_cast<int>(contentLength)) != contentLength)
    return NTE_BAD_SIGNATURE;
  if (PKCS7_signatureVerify(chain.get(), p7, si, cert) != 1) return NTE_BAD_SIGNATURE;
  return 0;
}

// The signer's authenticated attributes: contentType is the indirect data,
// messageDigest is the digest of the content, and the signature over them
// verifies with the signer certificate's key.
HRESULT CheckSignerInfo(PKCS7* p7, PKCS7_SIGNER_INFO* si, X509* signerCert, const IndirectData& indirect) {
  return CheckSignedAttributes(p7, si, signerCert, kSpcIndirectData, nullptr, indirect.content,
                               indirect.contentLength);
}

// ---------------------------------------------------------------------------
// Trust store: system bundle plus the configured vendor roots, cached until
// the configuration changes.

// The certificates of one PEM file open as fd, when this process may trust
// it (platform/root_trust.h): read from that descriptor, never by name again.
void LoadPemDescriptor(X509_STORE* store, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MayTrustDescriptor(fd)) return;
  std::string pem;
  char buf[16384];
  for (ssize_t n; pem.size() < kMaxRootFileBytes && (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    pem.append(buf, static_cast<std::size_t>(n));
  }
  Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  ERR_clear_error();
}

// Vendor roots: PEM files, or folders of them (not their sub-folders). As
// root a link is not followed (its target is not what was checked).
void LoadRoots(X509_STORE* store, const std::vector<std::string>& list) {
  const int noFollow = RunsAsRoot() ? O_NOFOLLOW : 0;
  for (const std::string& item : list) {
    if (item.empty()) continue;
    const int fd = ::open(item.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && MayTrustDescriptor(fd)) {
      std::vector<std::string> names;
      if (DIR* dir = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(dir))
          if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        ::closedir(dir);
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) {
        const int file = ::openat(fd, name.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        LoadPemDescriptor(store, file);
        ::close(file);
      }
    } else {
      LoadPemDescriptor(store, fd);
    }
    ::close(fd);
  }
}

struct TrustStoreCache {
  std::mutex lock;
  AuthenticodeTrust trust;  // the configuration in force
  std::string key;          // the configuration the store was built from
  X509_STORE* store = nullptr;
};

std::string TrustKey(const AuthenticodeTrust& trust) {
  std::string key = trust.systemRoots ? "1" : "0";
  for (const std::string& root : trust.vendorRoots) key += '\0' + root;
  return key;
}

TrustStoreCache& Cache() {
  static TrustStoreCache* cache = new TrustStoreCache;  // lives for the process
  return *cache;
}

// A referenced store for one verification.
Ptr<X509_STORE> AcquireTrustStore() {
  TrustStoreCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  const std::string key = TrustKey(cache.trust);
  if (!cache.store || cache.key != key) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    if (cache.trust.systemRoots) AddSystemRoots(store);
    LoadRoots(store, cache.trust.vendorRoots);
    if (cache.store) X509_STORE_free(cache.store);
    cache.store = store;
    cache.key = key;
  }
  X509_STORE_up_ref(cache.store);
  return Ptr<X509_STORE>(cache.store);
}

HRESULT MapChainError(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_E_CHAINING;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return TRUST_E_CERT_SIGNATURE;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_E_WRONG_USAGE;
    default:
      return TRUST_E_SUBJECT_NOT_TRUSTED;
  }
}

// Extended key usage along a chain: the leaf must name usage (and, when it
// has a key usage extension, allow one of leafKeyUsage); a CA that restricts
// its usages must allow it.
bool ChainAllows(STACK_OF(X509)* chain, std::uint32_t usage, std::uint32_t leafKeyUsage) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    std::uint32_t flags = X509_get_extension_flags(cert);
    std::uint32_t eku = X509_get_extended_key_usage(cert);
    if (i == 0) {
      if (!(flags & EXFLAG_XKUSAGE) || !(eku & usage)) return false;
      if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & leafKeyUsage)) return false;
    } else if ((flags & EXFLAG_XKUSAGE) && !(eku & (usage | XKU_ANYEKU))) {
      return false;
    }
  }
  return true;
}

// Code-signing usage of the signer's chain.
HRESULT CheckUsage(STACK_OF(X509)* chain) {
  return ChainAllows(chain, XKU_CODE_SIGN, KU_DIGITAL_SIGNATURE) ? 0 : CERT_E_WRONG_USAGE;
}

std::wstring OneLineName(X509_NAME* name) {
  std::wstring text;
  if (char* line = name ? X509_NAME_oneline(name, nullptr, 0) : nullptr) {
    text = FromUtf8(line);
    OPENSSL_free(line);
  }
  return text;
}

// The root a chain leads to: the subject of its last certificate when that
// one is self-issued, else the issuer that was not found.
std::wstring ChainRootName(STACK_OF(X509)* chain) {
  const int n = chain ? sk_X509_num(chain) : 0;
  if (n <= 0) return {};
  X509* top = sk_X509_value(chain, n - 1);
  X509_NAME* subject = X509_get_subject_name(top);
  X509_NAME* issuer = X509_get_issuer_name(top);
  return OneLineName(X509_NAME_cmp(subject, issuer) == 0 ? subject : issuer);
}

// Builds and checks the chain of cert to the trust store, with the validity
// of every certificate judged at *atTime (seconds since 1970) when given,
// otherwise now. On success *verified holds the context with the chain;
// *root (when given) names the root the chain leads to, trusted or not.
HRESULT BuildChain(X509* cert, STACK_OF(X509)* untrusted, const std::int64_t* atTime,
                   Ptr<X509_STORE_CTX>* verified, std::wstring* root = nullptr) {
  Ptr<X509_STORE> store = AcquireTrustStore();
  Ptr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return TRUST_E_SUBJECT_NOT_TRUSTED;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert, untrusted) != 1) return TRUST_E_SUBJECT_NOT_TRUSTED;
  if (atTime) X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(*atTime));
  const bool good = X509_verify_cert(ctx.get()) == 1;
  if (root) root->assign(ChainRootName(X509_STORE_CTX_get0_chain(ctx.get())));
  if (!good) return MapChainError(X509_STORE_CTX_get_error(ctx.get()));
  *verified = std::move(ctx);
  return 0;
}

HRESULT CheckChain(PKCS7* p7, X509* signerCert, const std::int64_t* atTime, AuthenticodeSigner* signer) {
  Ptr<X509_STORE_CTX> ctx;
  HRESULT hr = BuildChain(signerCert, p7->d.sign->cert, atTime, &ctx, signer ? &signer->chainRoot : nullptr);
  if (hr != 0) return hr;
  return CheckUsage(X509_STORE_CTX_get0_chain(ctx.get()));
}

// ---------------------------------------------------------------------------
// Time stamps: unsigned attributes of the signer that vouch for the time at
// which its signature value existed. Two forms:
//  - RFC 3161 (1.3.6.1.4.1.311.3.3.1): a SignedData over a TSTInfo whose
//    message imprint is the digest of the signer's signature value;
//  - the older Authenticode countersignature (pkcs9 countersignature): a
//    SignerInfo whose messageDigest is the digest of the signer's signature
//    value and whose signingTime is the time.
// A time stamp is good when that digest matches, its signature verifies, and
// its signer chains to the trust store with the time-stamping usage, every
// certificate valid at the stamped time. Any fault in a time stamp that is
// present makes the file fail with TRUST_E_TIME_STAMP.

constexpr const char* kRfc3161TimeStamp = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kCounterSignature = "1.2.840.113549.1.9.6";
constexpr const char* kTstInfo = "1.2.840.113549.1.9.16.1.4";
constexpr const char* kPkcs7Data = "1.2.840.113549.1.7.1";
constexpr int kMaxTimeStamps = 4;  // a real signature carries one

struct TstInfoFree {
  void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
  void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
  void operator()(STACK_OF(X509)* p) const { sk_X509_free(p); }  // borrowed certificates
};

bool TimeToSeconds(const ASN1_TIME* time, std::int64_t* out) {
  if (!time) return false;
  struct tm tm {};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return false;
  time_t t = ::timegm(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  *out = static_cast<std::int64_t>(t);
  return true;
}

// The DER of one attribute value that is itself a SEQUENCE.
bool SequenceDer(const ASN1_TYPE* value, const unsigned char** der, long* length) {
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) return false;
  *der = value->value.sequence->data;
  *length = value->value.sequence->length;
  return *der && *length > 0;
}

// The digest that a time stamp must carry: of the signer's signature value.
bool DigestOfSignature(PKCS7_SIGNER_INFO* signer, const EVP_MD* md, unsigned char* out, unsigned int* length) {
  if (!signer->enc_digest) return false;
  const unsigned char* value = ASN1_STRING_get0_data(signer->enc_digest);
  int size = ASN1_STRING_length(signer->enc_digest);
  if (!value || size <= 0) return false;
  return EVP_Digest(value, static_cast<std::size_t>(size), out, length, md, nullptr) == 1;
}

// The time-stamp signer: chains at the stamped time and is meant for time
// stamping (a CA that restricts its usages must allow it).
HRESULT CheckTimeStampChain(X509* cert, STACK_OF(X509)* untrusted, std::int64_t time) {
  Ptr<X509_STORE_CTX> ctx;
  if (BuildChain(cert, untrusted, &time, &ctx) != 0) return TRUST_E_TIME_STAMP;
  const bool allowed = ChainAllows(X509_STORE_CTX_get0_chain(ctx.get()), XKU_TIMESTAMP,
                                   KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION);
  return allowed ? 0 : TRUST_E_TIME_STAMP;
}

// Certificates of both bags, borrowed (the bags outlive the stack).
std::unique_ptr<STACK_OF(X509), TstInfoFree> MergeCerts(STACK_OF(X509)* a, STACK_OF(X509)* b) {
  std::unique_ptr<STACK_OF(X509), TstInfoFree> all(sk_X509_new_null());
  if (!all) return all;
  for (STACK_OF(X509)* bag : {a, b}) {
    for (int i = 0; bag && i < sk_X509_num(bag); ++i) {
      if (!sk_X509_push(all.get(), sk_X509_value(bag, i))) return nullptr;
    }
  }
  return all;
}

X509* FindSigner(PKCS7_SIGNER_INFO* si, STACK_OF(X509)* certs) {
  if (!si || !si->issuer_and_serial || !certs) return nullptr;
  return X509_find_by_issuer_and_serial(certs, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
}

HRESULT CheckRfc3161TimeStamp(const ASN1_TYPE* value, PKCS7* outer, PKCS7_SIGNER_INFO* signer, std::int64_t* time) {
  const unsigned char* der = nullptr;
  long length = 0;
  if (!SequenceDer(value, &der, &length)) return TRUST_E_TIME_STAMP;
  const unsigned char* p = der;
  Ptr<PKCS7> token(d2i_PKCS7(nullptr, &p, length));
  if (!token || p != der + length) return TRUST_E_TIME_STAMP;
  if (!PKCS7_type_is_signed(token.get()) || !token->d.sign) return TRUST_E_TIME_STAMP;
  PKCS7* inner = token->d.sign->contents;
  if (!inner || !OidIs(inner->type, kTstInfo)) return TRUST_E_TIME_STAMP;
  const ASN1_TYPE* any = inner->d.other;
  if (!any || any->type != V_ASN1_OCTET_STRING || !any->value.octet_string) return TRUST_E_TIME_STAMP;
  const unsigned char* tst = ASN1_STRING_get0_data(any->value.octet_string);
  const long tstLength = ASN1_STRING_length(any->value.octet_string);
  if (!tst || tstLength <= 0) return TRUST_E_TIME_STAMP;

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(token.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return TRUST_E_TIME_STAMP;
  PKCS7_SIGNER_INFO* tsaInfo = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  auto certs = MergeCerts(token->d.sign->cert, outer->d.sign->cert);
  if (!certs) return TRUST_E_TIME_STAMP;
  X509* tsaCert = FindSigner(tsaInfo, certs.get());
  if (!tsaCert) return TRUST_E_TIME_STAMP;

  // The token's own content: a TSTInfo whose imprint covers our signature.
  p = tst;
  std::unique_ptr<TS_TST_INFO, TstInfoFree> info(d2i_TS_TST_INFO(nullptr, &p, tstLength));
  if (!info || p != tst + tstLength) return TRUST_E_TIME_STAMP;
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  if (!imprint) return TRUST_E_TIME_STAMP;
  const X509_ALGOR* algor = TS_MSG_IMPRINT_get_algo(imprint);
  const ASN1_OCTET_STRING* imprinted = TS_MSG_IMPRINT_get_msg(imprint);
  if (!algor || !imprinted) return TRUST_E_TIME_STAMP;
  const ASN1_OBJECT* algOid = nullptr;
  X509_ALGOR_get0(&algOid, nullptr, nullptr, algor);
  const EVP_MD* md = AllowedDigest(algOid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (!md || !DigestOfSignature(signer, md, digest, &digestLength) ||
      ASN1_STRING_length(imprinted) != static_cast<int>(digestLength) ||
      CRYPTO_memcmp(ASN1_STRING_get0_data(imprinted), digest, digestLength) != 0)
    return TRUST_E_TIME_STAMP;
  std::int64_t stamped = 0;
  if (!TimeToSeconds(TS_TST_INFO_get_time(info.get()), &stamped)) return TRUST_E_TIME_STAMP;

  if (CheckSignedAttributes(token.get(), tsaInfo, tsaCert, kTstInfo, nullptr, tst, tstLength) != 0)
    return TRUST_E_TIME_STAMP;
  HRESULT hr = CheckTimeStampChain(tsaCert, certs.get(), stamped);
  if (hr != 0) return hr;
  *time = stamped;
  return 0;
}

HRESULT CheckCounterSignature(const ASN1_TYPE* value, PKCS7* outer, PKCS7_SIGNER_INFO* signer, std::int64_t* time) {
  const unsigned char* der = nullptr;
  long length = 0;
  if (!SequenceDer(value, &der, &length)) return TRUST_E_TIME_STAMP;
  const unsigned char* p = der;
  std::unique_ptr<PKCS7_SIGNER_INFO, TstInfoFree> counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, length));
  if (!counter || p != der + length) return TRUST_E_TIME_STAMP;
  X509* tsaCert = FindSigner(counter.get(), outer->d.sign->cert);
  if (!tsaCert) return TRUST_E_TIME_STAMP;

  const ASN1_TYPE* signingTime = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  std::int64_t stamped = 0;
  if (!signingTime ||
      (signingTime->type != V_ASN1_UTCTIME && signingTime->type != V_ASN1_GENERALIZEDTIME) ||
      !TimeToSeconds(signingTime->value.utctime, &stamped))
    return TRUST_E_TIME_STAMP;

  if (!signer->enc_digest) return TRUST_E_TIME_STAMP;
  const unsigned char* signature = ASN1_STRING_get0_data(signer->enc_digest);
  const long signatureLength = ASN1_STRING_length(signer->enc_digest);
  if (!signature || signatureLength <= 0) return TRUST_E_TIME_STAMP;
  // Authenticode time stamps name pkcs7-data as their content type, where
  // CMS leaves the attribute out: both are accepted.
  if (CheckSignedAttributes(outer, counter.get(), tsaCert, nullptr, kPkcs7Data, signature, signatureLength) != 0)
    return TRUST_E_TIME_STAMP;
  HRESULT hr = CheckTimeStampChain(tsaCert, outer->d.sign->cert, stamped);
  if (hr != 0) return hr;
  *time = stamped;
  return 0;
}

// 0 with *found false when the signer carries no time stamp; 0 with the time
// when every time stamp it carries is good (the first one gives the time);
// TRUST_E_TIME_STAMP otherwise.
HRESULT CheckTimeStamps(PKCS7* p7, PKCS7_SIGNER_INFO* si, bool* found, std::int64_t* time) {
  *found = false;
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
  int seen = 0;
  for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attr);
    const bool rfc3161 = OidIs(type, kRfc3161TimeStamp);
    if (!rfc3161 && !OidIs(type, kCounterSignature)) continue;
    const int count = X509_ATTRIBUTE_count(attr);
    if (count <= 0) return TRUST_E_TIME_STAMP;
    for (int j = 0; j < count; ++j) {
      if (++seen > kMaxTimeStamps) return TRUST_E_TIME_STAMP;
      std::int64_t stamped = 0;
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, j);
      HRESULT hr = rfc3161 ? CheckRfc3161TimeStamp(value, p7, si, &stamped)
                           : CheckCounterSignature(value, p7, si, &stamped);
      if (hr != 0) return hr;
      if (!*found) *time = stamped;
      *found = true;
    }
  }
  return 0;
}

void DescribeSigner(X509* cert, AuthenticodeSigner* signer) {
  if (!signer || !cert) return;
  X509_NAME* name = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(name, NID_organizationName, -1);
  if (index >= 0) {
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n >= 0 && utf8) signer->organisation = FromUtf8(std::string_view(reinterpret_cast<char*>(utf8), n));
    OPENSSL_free(utf8);
  }
  signer->subject = OneLineName(name);
}

// The unsigned attributes of a genuine signature: time stamps, and on the
// file's own signature the nested signatures that dual signing adds. Any
// other was added after signing (it would let anyone grow a signed file at
// will), so the file counts as changed.
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr int kMaxNestedSignatures = 4;  // a dual-signed file carries one

HRESULT CheckUnsignedAttributeTypes(PKCS7_SIGNER_INFO* si, bool nestedAllowed) {
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
  for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(attrs, i));
    if (OidIs(type, kRfc3161TimeStamp) || OidIs(type, kCounterSignature)) continue;
    if (nestedAllowed && OidIs(type, kNestedSignature)) continue;
    return TRUST_E_BAD_DIGEST;
  }
  return 0;
}

// After the DER of a signature only its alignment padding may follow: zeros
// up to the next multiple of 8.
bool OnlyAlignmentAfter(const std::vector<std::uint8_t>& blob, std::size_t used) {
  if (blob.size() > AlignedEnd(used)) return false;
  for (std::size_t i = used; i < blob.size(); ++i) {
    if (blob[i] != 0) return false;
  }
  return true;
}

HRESULT VerifySignature(const Source& src, const Subject& subject, PKCS7* p7, bool outer,
                        AuthenticodeSigner* signer);

// Every nested signature verifies as a signature of the same file in its
// own right: its digest, its signer, its time stamps and its chain.
HRESULT CheckNestedSignatures(const Source& src, const Subject& subject, PKCS7_SIGNER_INFO* si) {
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
  int seen = 0;
  for (int i = 0; attrs && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
    if (!OidIs(X509_ATTRIBUTE_get0_object(attr), kNestedSignature)) continue;
    const int count = X509_ATTRIBUTE_count(attr);
    if (count <= 0) return TRUST_E_NOSIGNATURE;
    for (int j = 0; j < count; ++j) {
      if (++seen > kMaxNestedSignatures) return TRUST_E_BAD_DIGEST;
      const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, j);
      if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) return TRUST_E_NOSIGNATURE;
      const unsigned char* der = value->value.sequence->data;
      const long length = value->value.sequence->length;
      const unsigned char* p = der;
      Ptr<PKCS7> nested(d2i_PKCS7(nullptr, &p, length));
      if (!nested || p != der + length) return TRUST_E_NOSIGNATURE;
      AuthenticodeSigner ignored;
      const HRESULT hr = VerifySignature(src, subject, nested.get(), false, &ignored);
      if (hr != 0) return hr;
    }
  }
  return 0;
}

// One signature of the file: the file's own (outer) or a nested one.
HRESULT VerifySignature(const Source& src, const Subject& subject, PKCS7* p7, bool outer,
                        AuthenticodeSigner* signer) {
  IndirectData indirect;
  HRESULT hr = ParseIndirectData(p7, subject.subjectOid, &indirect);
  if (hr != 0) return hr;
  hr = CheckFileDigest(src, subject, indirect);
  if (hr != 0) return hr;

  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return TRUST_E_NO_SIGNER_CERT;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (!si || !si->issuer_and_serial || !p7->d.sign->cert) return TRUST_E_NO_SIGNER_CERT;
  X509* signerCert = X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer,
                                                    si->issuer_and_serial->serial);
  if (!signerCert) return TRUST_E_NO_SIGNER_CERT;
  DescribeSigner(signerCert, signer);

  hr = CheckSignerInfo(p7, si, signerCert, indirect);
  if (hr != 0) return hr;
  hr = CheckUnsignedAttributeTypes(si, outer);
  if (hr != 0) return hr;
  // A good time stamp moves the moment at which the signer's chain must be
  // valid to the stamped time; without one it is now.
  bool stamped = false;
  std::int64_t stampedAt = 0;
  hr = CheckTimeStamps(p7, si, &stamped, &stampedAt);
  if (hr != 0) return hr;
  if (stamped && signer) {
    signer->timestamped = true;
    signer->signingTime = stampedAt;
  }
  if (outer) {
    hr = CheckNestedSignatures(src, subject, si);
    if (hr != 0) return hr;
  }
  return CheckChain(p7, signerCert, stamped ? &stampedAt : nullptr, signer);
}

HRESULT VerifyUnguarded(const Source& src, AuthenticodeSigner* signer) {
  if (signer) *signer = AuthenticodeSigner{};
  Subject subject;
  HRESULT hr;
  if (IsPe(src)) {
    hr = ParsePe(src, &subject);
  } else if (IsCab(src)) {
    hr = ParseCab(src, &subject);
  } else if (IsCompoundFile(src)) {
    hr = ParseMsi(src, &subject);
  } else {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  if (hr != 0) return hr;
  if (subject.signatureLength == 0 || subject.signatureLength > kMaxSignatureSize) return TRUST_E_NOSIGNATURE;

  std::vector<std::uint8_t> blob;
  if (subject.compound) {
    blob = std::move(subject.signature);
  } else {
    blob.resize(static_cast<std::size_t>(subject.signatureLength));
    if (!src.Read(subject.signatureOffset, blob.size(), blob.data())) return TRUST_E_NOSIGNATURE;
  }
  const unsigned char* p = blob.data();
  Ptr<PKCS7> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(blob.size())));
  if (!p7) return TRUST_E_NOSIGNATURE;
  if (!OnlyAlignmentAfter(blob, static_cast<std::size_t>(p - blob.data()))) return TRUST_E_BAD_DIGEST;
  return VerifySignature(src, subject, p7.get(), true, signer);
}

// A file too large to take in (a sector table of gigabytes, say) ends the
// check like any other file that cannot be read: nothing escapes to the caller.
HRESULT Verify(const Source& src, AuthenticodeSigner* signer) {
  try {
    return VerifyUnguarded(src, signer);
  } catch (...) {
    if (signer) *signer = AuthenticodeSigner{};
    return CRYPT_E_FILE_ERROR;
  }
}

}  // namespace

HRESULT VerifyAuthenticodeFile(const std::wstring& path, AuthenticodeSigner* signer) {
  if (signer) *signer = AuthenticodeSigner{};
  FileSource src;
  if (path.empty() || !src.Open(NativePath(path))) return CRYPT_E_FILE_ERROR;
  return Verify(src, signer);
}

HRESULT VerifyAuthenticodeFile(const CFileHandle& file, AuthenticodeSigner* signer) {
  if (signer) *signer = AuthenticodeSigner{};
  FileSource src;
  if (!file.IsOpen() || !src.Borrow(file.Descriptor())) return CRYPT_E_FILE_ERROR;
  return Verify(src, signer);
}

HRESULT VerifyAuthenticodeBuffer(const std::uint8_t* data, std::size_t size, AuthenticodeSigner* signer) {
  if (signer) *signer = AuthenticodeSigner{};
  if (!data && size) return CRYPT_E_FILE_ERROR;
  BufferSource src(data, size);
  return Verify(src, signer);
}

void SetAuthenticodeTrust(const AuthenticodeTrust& trust) {
  TrustStoreCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.trust = trust;
}

void ResetAuthenticodeTrustStore() {
  TrustStoreCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (cache.store) X509_STORE_free(cache.store);
  cache.store = nullptr;
  cache.key.clear();
}

}  // namespace platform
