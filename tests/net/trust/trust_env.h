// Shared set-up of the trust tests: a hermetic root, a test PKI whose root is
// the configured vendor root, and the standard sample files, made once per
// test process.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/package/trust_settings.h"
#include "platform/authenticode.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace trust_test {

class TrustEnv {
 public:
  static TrustEnv& Get() {
    static TrustEnv env;  // removed with its root at exit
    return env;
  }
  const veska_fixtures::Pki& pki() const { return pki_; }
  const std::string& sample(const std::string& name) const {
    static const std::string none;
    auto it = samples_.find(name);
    return it == samples_.end() ? none : it->second;
  }
  const std::string& dir() const { return dir_; }
  const std::string& error() const { return error_; }
  bool ok() const { return ok_; }

 private:
  TrustEnv() {
    root_ = std::make_unique<veska_test::TestRoot>();
    dir_ = (root_->path() / "fixtures").string();
    ok_ = veska_fixtures::MakePki(dir_ + "/pki", veska_fixtures::kDefaultPublisher, &pki_, &error_) &&
          veska_fixtures::MakeSamples(dir_ + "/samples", pki_, &samples_, &error_);
    ::setenv("VESKA_VENDOR_ROOTS", pki_.root.cert.c_str(), 1);
    ::unsetenv("VESKA_EXPECTED_PUBLISHER");
  }
  std::unique_ptr<veska_test::TestRoot> root_;
  std::string dir_;
  veska_fixtures::Pki pki_;
  std::map<std::string, std::string> samples_;
  std::string error_;
  bool ok_ = false;
};

// The verifier with the trust settings in force now (the tests change the
// overrides of their hermetic root between calls).
inline HRESULT VerifyFile(const std::wstring& path, platform::AuthenticodeSigner* signer = nullptr) {
  ApplyCodeSigningTrust();
  return platform::VerifyAuthenticodeFile(path, signer);
}
inline HRESULT VerifyBuffer(const std::uint8_t* data, std::size_t size) {
  ApplyCodeSigningTrust();
  return platform::VerifyAuthenticodeBuffer(data, size);
}

}  // namespace trust_test
