#include "platform/system_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

#include "platform/file_stamp.h"

namespace platform {

namespace {

struct Bundle {
  ~Bundle() {
    if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  STACK_OF(X509_INFO)* infos = nullptr;
};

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
  BIO* bio = BIO_new_file(file, "r");
  if (!bio) return nullptr;
  auto bundle = std::make_shared<Bundle>();
  bundle->infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  if (!bundle->infos) return nullptr;
  cache.stamp = stamp;
  cache.bundle = bundle;
  return bundle;
}

}  // namespace

void ReadSystemRoots() { CurrentBundle(); }

bool AddSystemRoots(X509_STORE* store) {
  if (!store) return false;
  int added = 0;
  if (const std::shared_ptr<const Bundle> bundle = CurrentBundle()) {
    for (int i = 0; i < sk_X509_INFO_num(bundle->infos); ++i) {
      const X509_INFO* info = sk_X509_INFO_value(bundle->infos, i);
      // One already in the store is no error (as when loading the file).
      if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1) ++added;
      if (info->crl && X509_STORE_add_crl(store, info->crl) == 1) ++added;
    }
  }
  const bool folder = X509_STORE_load_path(store, X509_get_default_cert_dir()) == 1;
  ERR_clear_error();
  return added > 0 && folder;
}

}  // namespace platform
