// A complete vendor site for tests that run the real programs: a test PKI,
// a signed site with `modules` modules, a TLS certificate for 127.0.0.1, the
// test gateway serving the site, and the environment that points a program
// in a hermetic root at it (hosts file, extra CA, vendor roots, publisher).
//
//   veska_test::LoopbackVendorSite site;
//   ASSERT_TRUE(site.Start(root.path())) << site.error;
//   Run(..., site.env);
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/gateway_process.h"
#include "support/test_certs.h"
#include "tools/fixtures/fixtures.h"

namespace veska_test {

struct LoopbackVendorSite {
  // Makes everything below dir and starts the gateway; false with error set.
  bool Start(const std::filesystem::path& dir, int modules = 3) {
    const std::filesystem::path fixtures = dir / "fixtures";
    if (!veska_fixtures::MakePki((fixtures / "pki").string(), veska_fixtures::kDefaultPublisher, &pki, &error) ||
        !veska_fixtures::MakeVendorSite((fixtures / "site").string(), pki, modules, &site, &error))
      return false;
    certs = MakeTestCertificates(fixtures / "tls");
    if (!certs.ok) {
      error = "no TLS certificates";
      return false;
    }
    gateway = std::make_unique<GatewayProcess>(
        GatewayProcess::Options{.root = site.dir, .cert = certs.serverCert, .key = certs.serverKey});
    if (!gateway->Start()) {
      error = "the test gateway did not start";
      return false;
    }
    const std::string hosts = (dir / "hosts.ini").string();
    if (!veska_fixtures::WriteText(hosts,
                                   "[Hosts]\r\nDownloadGateway=127.0.0.1:" + std::to_string(gateway->port()) + "\r\n")) {
      error = "cannot write the hosts file";
      return false;
    }
    env = {{"VESKA_HOSTS_FILE", hosts},
           {"VESKA_EXTRA_CA_FILE", certs.caFile.string()},
           {"VESKA_VENDOR_ROOTS", pki.root.cert},
           {"VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher},
           {"VESKA_ASSUME_CONNECTED", "1"}};
    return true;
  }

  veska_fixtures::Pki pki;
  veska_fixtures::Site site;
  TestCertificates certs;
  std::unique_ptr<GatewayProcess> gateway;
  std::map<std::string, std::string> env;
  std::string error;
};

}  // namespace veska_test
