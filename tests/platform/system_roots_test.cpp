// The system's trusted certificates, read once and shared by the stores that
// trust them: each store gets what OpenSSL's own loading of the same bundle
// and folder gives it, also when it is made after the bundle was read.
#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <set>
#include <string>

#include "platform/system_roots.h"

namespace {

// The subjects and kinds of what a store holds.
std::multiset<std::string> Contents(X509_STORE* store) {
  std::multiset<std::string> out;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    const X509_OBJECT* o = sk_X509_OBJECT_value(objects, i);
    if (X509_OBJECT_get_type(o) == X509_LU_X509) {
      char* name = X509_NAME_oneline(X509_get_subject_name(X509_OBJECT_get0_X509(o)), nullptr, 0);
      out.insert(std::string("cert ") + (name ? name : ""));
      OPENSSL_free(name);
    } else if (X509_OBJECT_get_type(o) == X509_LU_CRL) {
      out.insert("crl");
    }
  }
  return out;
}

TEST(SystemRoots, EachStoreHoldsWhatOpenSslLoadsFromTheBundle) {
  X509_STORE* reference = X509_STORE_new();
  ASSERT_EQ(X509_STORE_load_file(reference, X509_get_default_cert_file()), 1)
      << "no system bundle at " << X509_get_default_cert_file();
  const std::multiset<std::string> expected = Contents(reference);
  ASSERT_GT(expected.size(), 10u);
  X509_STORE_free(reference);

  for (int round = 0; round < 2; ++round) {  // the second store reuses the bundle read for the first
    X509_STORE* store = X509_STORE_new();
    ASSERT_TRUE(platform::AddSystemRoots(store));
    EXPECT_EQ(Contents(store), expected) << "round " << round;
    X509_STORE_free(store);
  }
  EXPECT_FALSE(platform::AddSystemRoots(nullptr));
}

}  // namespace
