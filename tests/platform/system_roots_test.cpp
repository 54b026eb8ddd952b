// The system's trusted certificates, read once and shared by the stores that
// trust them: each store finds what OpenSSL's own loading of the same bundle
// gives, also when it is made after the bundle was read, and a verification
// anchors at a system root. The bundle's certificates are decoded only when
// a verification asks for them.
#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/system_roots.h"

namespace {

struct Reference {
  std::vector<X509*> certs;
  std::vector<X509_CRL*> crls;
};

// What OpenSSL itself loads from the bundle.
Reference LoadReference(X509_STORE* store) {
  Reference out;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
    if (X509* cert = X509_OBJECT_get0_X509(o)) out.certs.push_back(cert);
    if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(o)) out.crls.push_back(crl);
  }
  return out;
}

// Whether the store, asked as a verification asks it, gives an equal certificate.
bool StoreFinds(X509_STORE* store, X509* cert) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
  STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(ctx, X509_get_subject_name(cert));
  bool equal = false;
  for (int i = 0; found && i < sk_X509_num(found); ++i) equal = equal || X509_cmp(sk_X509_value(found, i), cert) == 0;
  sk_X509_pop_free(found, X509_free);
  X509_STORE_CTX_free(ctx);
  return equal;
}

bool StoreFinds(X509_STORE* store, X509_CRL* crl) {
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, nullptr, nullptr);
  STACK_OF(X509_CRL)* found = X509_STORE_CTX_get1_crls(ctx, X509_CRL_get_issuer(crl));
  bool equal = false;
  for (int i = 0; found && i < sk_X509_CRL_num(found); ++i) equal = equal || X509_CRL_cmp(sk_X509_CRL_value(found, i), crl) == 0;
  sk_X509_CRL_pop_free(found, X509_CRL_free);
  X509_STORE_CTX_free(ctx);
  return equal;
}

TEST(SystemRoots, EachStoreFindsWhatOpenSslLoadsFromTheBundle) {
  X509_STORE* reference = X509_STORE_new();
  ASSERT_EQ(X509_STORE_load_file(reference, X509_get_default_cert_file()), 1)
      << "no system bundle at " << X509_get_default_cert_file();
  const Reference expected = LoadReference(reference);
  ASSERT_GT(expected.certs.size(), 10u);

  for (int round = 0; round < 2; ++round) {  // the second store reuses the bundle read for the first
    X509_STORE* store = X509_STORE_new();
    ASSERT_TRUE(platform::AddSystemRoots(store));
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), 0) << "decoded before a verification asked";
    for (X509* cert : expected.certs) {
      char* name = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
      EXPECT_TRUE(StoreFinds(store, cert)) << "round " << round << ": " << name;
      OPENSSL_free(name);
    }
    for (X509_CRL* crl : expected.crls) EXPECT_TRUE(StoreFinds(store, crl)) << "round " << round;
    // Asked twice, as concurrent verifications may: the store keeps one of each.
    for (X509* cert : expected.certs) ASSERT_TRUE(StoreFinds(store, cert));
    EXPECT_LE(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store))),
              expected.certs.size() + expected.crls.size());
    X509_STORE_free(store);
  }
  X509_STORE_free(reference);
  EXPECT_FALSE(platform::AddSystemRoots(nullptr));
}

// The bundle's self-signed roots verify through a store that had not
// decoded them as they do through OpenSSL's own loading of the bundle.
TEST(SystemRoots, ASystemRootVerifiesAsWithOpenSslsLoading) {
  X509_STORE* reference = X509_STORE_new();
  ASSERT_EQ(X509_STORE_load_file(reference, X509_get_default_cert_file()), 1);
  const Reference roots = LoadReference(reference);
  auto verify = [](X509_STORE* store, X509* cert) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_NO_CHECK_TIME);
    const int ok = X509_verify_cert(ctx);
    const int error = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    return std::make_pair(ok, error);
  };
  int verified = 0;
  for (X509* root : roots.certs) {
    if (X509_check_issued(root, root) != X509_V_OK) continue;  // self-signed roots only
    X509_STORE* store = X509_STORE_new();
    ASSERT_TRUE(platform::AddSystemRoots(store));
    const auto ours = verify(store, root);
    EXPECT_EQ(ours, verify(reference, root)) << X509_verify_cert_error_string(ours.second);
    verified += ours.first == 1;
    X509_STORE_free(store);
  }
  EXPECT_GT(verified, 10);
  X509_STORE_free(reference);
}

}  // namespace
