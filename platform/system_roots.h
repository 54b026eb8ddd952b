// OpenSSL's system bundle of trusted certificates, read once per process and
// shared by every store that trusts it (the HTTPS requests' and the code
// signature check's). Reading it decodes only each entry's name; a
// certificate is decoded when a verification first asks for its name, since
// decoding the whole bundle cost more than a small download. Read again when
// the bundle file changes.
#pragma once

typedef struct x509_store_st X509_STORE;

namespace platform {

// Makes store trust the bundle's certificates and revocation lists
// (X509_get_default_cert_file), looked up by name and added to the store as
// a verification needs them, and the hashed folder (X509_get_default_cert_dir)
// as a lookup folder: what X509_STORE_load_file and X509_STORE_load_path give
// a verification. False when the bundle cannot be read or holds nothing. By
// the fixed paths only: X509_STORE_set_default_paths would take SSL_CERT_FILE
// / SSL_CERT_DIR from the environment instead, letting anyone who starts the
// program add a root.
bool AddSystemRoots(X509_STORE* store);
// Reads the bundle (when it was not read, or has changed since) without
// adding it anywhere; the next AddSystemRoots finds it read.
void ReadSystemRoots();

}  // namespace platform
