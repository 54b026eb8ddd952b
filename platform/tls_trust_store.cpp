/*
 * Keeps one X509_STORE for the process and hands out counted references to it.
 * AcquireTlsTrustStore compares the cached entry with the requested CA file, both file stamps and
 * the clock, and has LoadStore build a replacement when one of them no longer fits. g_mutex guards
 * the entry throughout.
 */
#include "platform/tls_trust_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <ctime>
#include <mutex>

#include "platform/file_stamp.h"
#include "platform/system_roots.h"

namespace platform {

namespace {

constexpr std::time_t kReloadAfterSeconds = 24 * 60 * 60;

// The certificates of a PEM file into the store; false when it has none.
bool AddCertificates(X509_STORE* store, const std::string& file) {
  BIO* bio = BIO_new_file(file.c_str(), "r");
  if (!bio) return false;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!infos) return false;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509) {
      X509_STORE_add_cert(store, info->x509);  // one already there is no error
      ++added;
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return added > 0;
}

// What curl loads for CURLOPT_CAINFO and CURLOPT_CAPATH, with its flags.
X509_STORE* LoadStore(const std::string& extraCaFile) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  bool ok = AddSystemRoots(store);
  if (ok && !extraCaFile.empty()) ok = AddCertificates(store, extraCaFile);
  ERR_clear_error();
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  // PARTIAL_CHAIN lets a chain end at a trusted certificate that is not self-signed, such as an
  // intermediate in the extra file.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct CachedStore {
  std::string extraCaFile;
  FileStamp system;
  FileStamp extra;
  std::time_t loaded = 0;
  X509_STORE* store = nullptr;
};

std::mutex g_mutex;
CachedStore g_cached;

}  // namespace

X509_STORE* AcquireTlsTrustStore(const std::string& extraCaFile) {
  // Stamps are taken before loading, so a file changed during the load differs from its stamp at
  // the next call and is read again.
  const FileStamp system = StampOf(X509_get_default_cert_file());
  const FileStamp extra = StampOf(extraCaFile.c_str());
  const std::time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  // A clock set back to before the load also forces a reload, as the age would otherwise be
  // negative.
  if (!g_cached.store || g_cached.extraCaFile != extraCaFile || !(g_cached.system == system) ||
      !(g_cached.extra == extra) || now < g_cached.loaded || now - g_cached.loaded >= kReloadAfterSeconds) {
    X509_STORE* store = LoadStore(extraCaFile);
    if (!store) return nullptr;
    // Drops only the cache's reference; requests still using the old store keep it alive through
    // theirs.
    if (g_cached.store) X509_STORE_free(g_cached.store);
    g_cached = CachedStore{extraCaFile, system, extra, now, store};
  }
  // Taken under the lock, so another thread cannot replace and free the store first.
  X509_STORE_up_ref(g_cached.store);
  return g_cached.store;
}

}  // namespace platform
