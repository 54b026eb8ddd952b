// The trust and download settings come from the machine registry; the
// environment's overrides stay out unless the root is hermetic.
#include "common/package/trust_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base/registry_keys.h"
#include "common/package/signature_check.h"
#include "platform/registry.h"
#include "support/reg_values.h"
#include "support/test_root.h"

namespace {

using veska_test::RegDword;
using veska_test::RegString;

// SetUp runs after root_ is constructed, so the variables are removed with the test root already
// in place. It notes the ones that were set, and TearDown sets those again with their old values.
class TrustSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"VESKA_EXPECTED_PUBLISHER", "VESKA_VENDOR_ROOTS", "VESKA_SYSTEM_ROOTS", "VESKA_EXTRA_CA_FILE",
                          "VESKA_HTTP_CONNECT_TIMEOUT", "VESKA_HTTP_LOW_SPEED_LIMIT", "VESKA_HTTP_LOW_SPEED_TIME"}) {
      // getenv returns a pointer into the environment, so the value is copied into saved_ before
      // unsetenv can invalidate it.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The ASSERT needs a function returning void. When it fails it leaves only Put: the failure is
  // recorded, but the calling test goes on.
  static void Put(const wchar_t* key, const wchar_t* name, const platform::RegValue& value) {
    ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, key, name, value), ERROR_SUCCESS);
  }
  veska_test::TestRoot root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TrustSettingsTest, MachineRegistryValuesAreRead) {
  // Nothing set: the built-in values.
  EXPECT_EQ(LoadHttpSettings().connectTimeoutSeconds, 30);
  EXPECT_EQ(LoadHttpSettings().extraCaFile, L"");
  EXPECT_TRUE(LoadCodeSigningTrust().systemRoots);
  EXPECT_TRUE(LoadCodeSigningTrust().vendorRoots.empty());
  EXPECT_EQ(GetExpectedPublisherName(), std::wstring(kBuiltInPublisherName));
  EXPECT_TRUE(TrustOverridesInUse().empty());

  Put(kNetworkKey, L"ConnectTimeout", RegDword(7));
  Put(kNetworkKey, L"LowSpeedLimit", RegDword(5));
  Put(kNetworkKey, L"LowSpeedTime", RegDword(9));
  Put(kNetworkKey, L"ExtraCAFile", RegString(L"/etc/site/ca.pem"));
  // The doubled colon leaves an empty part between the two paths. The list read back below has two
  // entries, so empty parts are dropped.
  Put(kTrustKey, L"VendorRoots", RegString(L"/etc/site/a.pem::/etc/site/roots"));
  Put(kTrustKey, L"ExpectedPublisher", RegString(L"Site Publisher K.K."));
  // The loaders already ran above with nothing set. Seeing the new values here also shows that
  // they do not keep an earlier result.
  const platform::HttpSettings http = LoadHttpSettings();
  EXPECT_EQ(http.connectTimeoutSeconds, 7);
  EXPECT_EQ(http.lowSpeedLimit, 5);
  EXPECT_EQ(http.lowSpeedTimeSeconds, 9);
  EXPECT_EQ(http.extraCaFile, L"/etc/site/ca.pem");
  const platform::AuthenticodeTrust trust = LoadCodeSigningTrust();
  EXPECT_EQ(trust.vendorRoots, (std::vector<std::string>{"/etc/site/a.pem", "/etc/site/roots"}));
  EXPECT_EQ(GetExpectedPublisherName(), L"Site Publisher K.K.");
  // Overrides of the hermetic root come first (vendor roots: both are used).
  ::setenv("VESKA_EXTRA_CA_FILE", "/tmp/test-ca.pem", 1);
  ::setenv("VESKA_VENDOR_ROOTS", "/tmp/test-root.pem", 1);
  ::setenv("VESKA_HTTP_CONNECT_TIMEOUT", "3", 1);
  EXPECT_EQ(LoadHttpSettings().extraCaFile, L"/tmp/test-ca.pem");
  // The variable's 3 replaces the registry's 7, whereas the vendor roots below are joined, the
  // environment's first.
  EXPECT_EQ(LoadHttpSettings().connectTimeoutSeconds, 3);
  EXPECT_EQ(LoadCodeSigningTrust().vendorRoots,
            (std::vector<std::string>{"/tmp/test-root.pem", "/etc/site/a.pem", "/etc/site/roots"}));
  // Values in the user's registry widen nothing.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kTrustKey, L"VendorRoots", RegString(L"/home/x/evil.pem")),
            ERROR_SUCCESS);
  // One root from the environment plus two from the machine key make three; a fourth would mean
  // the user's key had been read.
  EXPECT_EQ(LoadCodeSigningTrust().vendorRoots.size(), 3u);
}

}  // namespace
