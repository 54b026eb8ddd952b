#include "platform/system_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/der.h"
#include "platform/file_stamp.h"

namespace platform {

namespace {

// One certificate or revocation list of the bundle, kept as its DER with the
// name it is looked up by (a certificate's subject, a list's issuer). Only
// the name is decoded when the bundle is read: decoding a certificate whole
// (its public key above all) is what made reading the bundle slow, and a
// verification needs one or two of its some 140 certificates, often none.
struct Entry {
  enum Kind { Certificate, TrustedCertificate, RevocationList } kind = Certificate;
  X509_NAME* name = nullptr;
  std::string der;
};

struct Bundle {
  Bundle() = default;
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;
  ~Bundle() {
    for (Entry& e : entries) X509_NAME_free(e.name);
  }
  std::vector<Entry> entries;
};

// Where in der the name an entry is looked up by lies (a certificate's
// subject, a list's issuer) as the bytes of its DER; null when the
// structure is not as expected.
std::pair<const unsigned char*, long> NameField(const std::string& der, Entry::Kind kind) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  int tag = 0, cls = 0;
  long length = 0;
  // Certificate / CertificateList ::= SEQUENCE { signed part SEQUENCE { ... } ... }
  if (!EnterDerElement(&p, end, &tag, &cls, &length) || tag != V_ASN1_SEQUENCE) return {nullptr, 0};
  end = p + length;
  if (!EnterDerElement(&p, end, &tag, &cls, &length) || tag != V_ASN1_SEQUENCE) return {nullptr, 0};
  end = p + length;
  // A certificate: [0] version, serial, signature algorithm, issuer, validity, subject.
  // A list: version (optional INTEGER), signature algorithm, issuer.
  const int skip = kind == Entry::RevocationList ? 1 : 4;
  bool first = true;
  for (int field = 0;;) {
    const unsigned char* start = p;
    if (!EnterDerElement(&p, end, &tag, &cls, &length)) return {nullptr, 0};
    const bool version = first && ((kind != Entry::RevocationList && cls == V_ASN1_CONTEXT_SPECIFIC && tag == 0) ||
                                   (kind == Entry::RevocationList && cls == V_ASN1_UNIVERSAL && tag == V_ASN1_INTEGER));
    first = false;
    if (!version) {
      if (field == skip) {
        if (tag != V_ASN1_SEQUENCE) return {nullptr, 0};
        return {start, static_cast<long>(p + length - start)};
      }
      ++field;
    }
    p += length;
  }
}

// Reads the bundle's PEM blocks of certificates and revocation lists (as
// PEM_X509_INFO_read_bio takes them) and decodes the name of each. A block
// whose name cannot be found is left out.
std::shared_ptr<const Bundle> ReadBundle(const char* file) {
  BIO* bio = BIO_new_file(file, "r");
  if (!bio) return nullptr;
  auto bundle = std::make_shared<Bundle>();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) break;
    Entry entry;
    bool wanted = true;
    if (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0) {
      entry.kind = Entry::Certificate;
    } else if (std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0) {
      entry.kind = Entry::TrustedCertificate;
    } else if (std::strcmp(name, PEM_STRING_X509_CRL) == 0) {
      entry.kind = Entry::RevocationList;
    } else {
      wanted = false;
    }
    if (wanted) {
      entry.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
      const auto [at, size] = NameField(entry.der, entry.kind);
      const unsigned char* q = at;
      if (at) entry.name = d2i_X509_NAME(nullptr, &q, size);
      if (entry.name) bundle->entries.push_back(std::move(entry));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the file reads as "no start line"
  if (bundle->entries.empty()) return nullptr;
  return bundle;
}

// The bundle as last read, and which file it was read from.
struct Cache {
  std::mutex lock;
  FileStamp stamp;  // exists only once a bundle was read
  std::shared_ptr<const Bundle> bundle;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // lives for the process
  return *cache;
}

std::shared_ptr<const Bundle> CurrentBundle() {
  const char* file = X509_get_default_cert_file();
  const FileStamp stamp = StampOf(file);
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (stamp.exists && cache.stamp == stamp) return cache.bundle;
  cache.stamp = FileStamp{};
  cache.bundle.reset();
  if (!stamp.exists) return nullptr;
  std::shared_ptr<const Bundle> bundle = ReadBundle(file);
  if (!bundle) return nullptr;
  cache.stamp = stamp;
  cache.bundle = bundle;
  return bundle;
}

// Lends ret the store's own object equal to probe (the one the store keeps,
// which may be an equal one added before): the caller takes its own
// reference, as with the hashed-folder lookup. False when the store has none.
bool LendStoredObject(X509_STORE* store, X509_OBJECT* probe, X509_OBJECT* ret) {
  if (!X509_STORE_lock(store)) return false;
  X509_OBJECT* held = X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), probe);
  bool lent = false;
  if (X509* cert = held ? X509_OBJECT_get0_X509(held) : nullptr) {
    lent = X509_OBJECT_set1_X509(ret, cert) == 1;
    if (lent) X509_free(cert);
  } else if (X509_CRL* crl = held ? X509_OBJECT_get0_X509_CRL(held) : nullptr) {
    lent = X509_OBJECT_set1_X509_CRL(ret, crl) == 1;
    if (lent) X509_CRL_free(crl);
  }
  X509_STORE_unlock(store);
  return lent;
}

// The lookup a store asks for a name it does not hold: the bundle's
// certificates (or lists) of that name are decoded and added to the store,
// and the first of them is the answer.
int LookUpInBundle(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (!name || !ret || (type != X509_LU_X509 && type != X509_LU_CRL)) return 0;
  const std::shared_ptr<const Bundle> bundle = CurrentBundle();
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (!bundle || !store) return 0;
  bool found = false;
  for (const Entry& e : bundle->entries) {
    if ((type == X509_LU_CRL) != (e.kind == Entry::RevocationList)) continue;
    if (X509_NAME_cmp(e.name, name) != 0) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(e.der.data());
    const long size = static_cast<long>(e.der.size());
    X509_OBJECT* probe = X509_OBJECT_new();
    if (!probe) break;
    bool added = false;
    if (type == X509_LU_X509) {
      X509* cert = e.kind == Entry::TrustedCertificate ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size);
      // One already there is no error.
      added = cert && X509_STORE_add_cert(store, cert) == 1 && X509_OBJECT_set1_X509(probe, cert) == 1;
      X509_free(cert);
    } else {
      X509_CRL* crl = d2i_X509_CRL(nullptr, &p, size);
      added = crl && X509_STORE_add_crl(store, crl) == 1 && X509_OBJECT_set1_X509_CRL(probe, crl) == 1;
      X509_CRL_free(crl);
    }
    if (added && !found) found = LendStoredObject(store, probe, ret);
    X509_OBJECT_free(probe);
  }
  ERR_clear_error();
  return found ? 1 : 0;
}

X509_LOOKUP_METHOD* BundleLookup() {
  static X509_LOOKUP_METHOD* const method = [] {  // lives for the process
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("system bundle, decoded on demand");
    if (m) X509_LOOKUP_meth_set_get_by_subject(m, LookUpInBundle);
    return m;
  }();
  return method;
}

}  // namespace

void ReadSystemRoots() { CurrentBundle(); }

bool AddSystemRoots(X509_STORE* store) {
  if (!store) return false;
  // The bundle first, then the hashed folder, as X509_STORE_set_default_paths orders them.
  const bool bundle = CurrentBundle() && BundleLookup() && X509_STORE_add_lookup(store, BundleLookup());
  const bool folder = X509_STORE_load_path(store, X509_get_default_cert_dir()) == 1;
  ERR_clear_error();
  return bundle && folder;
}

}  // namespace platform
