// The certificates an HTTPS request trusts: OpenSSL's system bundle and
// folder, plus the certificates of an extra CA file when one is set. Loaded
// once and shared by every request of the process (reading the system bundle
// took longer than fetching a small file), and loaded again when one of the
// files changes or after a day, as curl's own cache of a store does.
#pragma once

#include <string>

typedef struct x509_store_st X509_STORE;

namespace platform {

// The store for requests with this extra CA file (empty: none), with one
// reference for the caller (X509_STORE_free), or null when the system store
// or the extra file cannot be loaded (the file holds no certificate).
X509_STORE* AcquireTlsTrustStore(const std::string& extraCaFile);

}  // namespace platform
