// veskactl as the administrator runs it: the real binary, a fresh VESKA_ROOT,
// the loopback gateway for the search and signed fixtures made here.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "manager/app/registry_keys.h"
#include "platform/registry.h"
#include "support/gateway_process.h"
#include "support/loopback_vendor_site.h"
#include "support/test_certs.h"
#include "support/test_root.h"
#include "support/tinyproxy_process.h"
#include "veskactl_process.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;
using veskactl_test::VeskactlTest;

TEST_F(VeskactlTest, HelpOfEveryCommandAndBadUse) {
  for (const char* command : {"search", "targets", "folders", "method", "distribute", "verify", "check-signature"}) {
    SCOPED_TRACE(command);
    const Result r = Ctl({command, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: veskactl ") + command, 0), 0u) << r.out;
  }
  EXPECT_EQ(Ctl({"--help"}).code, 0);
  struct Case {
    std::vector<std::string> args;
  } const bad[] = {{{}},
                   {{"frobnicate"}},
                   {{"targets"}},
                   {{"targets", "add"}},
                   {{"folders", "set", "6", "/tmp/x"}},
                   {{"folders", "set", "0", "/tmp/x"}},
                   {{"folders", "clear"}},
                   {{"method", "set", "2"}},
                   {{"search", "--xml"}},
                   {{"targets", "list", "--xml"}},
                   {{"folders", "list", "--json", "x"}},
                   {{"distribute", "--targets", "0001000000000001"}},
                   {{"distribute", "not-an-id"}},
                   {{"distribute", "00010000000000011"}},
                   {{"distribute", "--wait", "soon"}},
                   {{"verify", "--all"}},
                   {{"check-signature"}}};
  for (const auto& c : bad) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("usage: veskactl"), std::string::npos) << r.err;
  }
}

TEST_F(VeskactlTest, TargetsRoundTrip) {
  EXPECT_EQ(Ctl({"targets", "list"}).out, "");
  EXPECT_EQ(Ctl({"targets", "add", "tavrinpro", "veskaclient", "tavrinpro"}).code, 0);
  EXPECT_EQ(Ctl({"targets", "list"}).out, "tavrinpro\nveskaclient\n");
  // Removing a key that is not there is not an error.
  EXPECT_EQ(Ctl({"targets", "remove", "tavrinpro", "nothing"}).code, 0);
  EXPECT_EQ(Ctl({"targets", "list"}).out, "veskaclient\n");
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(Ctl({"targets", "list", "--json"}).out)).array(),
            QJsonArray({"veskaclient"}));
}

TEST_F(VeskactlTest, FoldersCloseUpAndAChangeForgetsTheDeliveries) {
  const std::string a = (root_.path() / "a").string(), b = (root_.path() / "b").string(),
                    c = (root_.path() / "c").string();
  ASSERT_EQ(Ctl({"folders", "set", "1", a}).code, 0);
  // A place past the end appends: no gaps.
  ASSERT_EQ(Ctl({"folders", "set", "4", b}).code, 0);
  ASSERT_EQ(Ctl({"folders", "set", "3", c}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + a + "\n2 " + b + "\n3 " + c + "\n");
  ASSERT_EQ(Ctl({"folders", "set", "2", c}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + a + "\n2 " + c + "\n3 " + c + "\n");
  ASSERT_EQ(Ctl({"folders", "clear", "1"}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + c + "\n2 " + c + "\n");
  const QJsonArray json =
      QJsonDocument::fromJson(QByteArray::fromStdString(Ctl({"folders", "list", "--json"}).out)).array();
  EXPECT_EQ(json, QJsonArray({QJsonObject{{"number", 1}, {"path", QString::fromStdString(c)}},
                              QJsonObject{{"number", 2}, {"path", QString::fromStdString(c)}}}));

  // A delivered module is forgotten when the folders change, kept when not.
  DWORD mark = 0;
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", 1), ERROR_SUCCESS);
  ASSERT_EQ(Ctl({"folders", "clear", "5"}).code, 0);
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", &mark), ERROR_SUCCESS);
  ASSERT_EQ(Ctl({"folders", "set", "1", a}).code, 0);
  EXPECT_NE(platform::RegReadDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", &mark), ERROR_SUCCESS);
}

TEST_F(VeskactlTest, MethodIsStoredAndTheSettingsFileReachesEveryFolder) {
  const fs::path good = root_.path() / "good";
  const fs::path blocked = root_.path() / "blocked";
  ASSERT_TRUE(veska_fixtures::WriteText(blocked.string(), "a file where the folder should be"));
  ASSERT_EQ(Ctl({"folders", "set", "1", good.string()}).code, 0);
  ASSERT_EQ(Ctl({"folders", "set", "2", blocked.string()}).code, 0);
  EXPECT_EQ(Ctl({"method", "get"}).out, "0\n");

  const Result set = Ctl({"method", "set", "1"});
  EXPECT_EQ(set.code, 15) << set.out << set.err;
  EXPECT_NE(set.out.find(good.string() + ": success"), std::string::npos) << set.out;
  EXPECT_NE(set.out.find(blocked.string() + ": "), std::string::npos) << set.out;
  EXPECT_EQ(Ctl({"method", "get"}).out, "1\n");
  std::vector<std::uint8_t> copied;
  ASSERT_TRUE(veska_fixtures::ReadFile((good / "VESKACommonSettings.ini").string(), &copied));
  const std::string text(copied.begin(), copied.end());
  EXPECT_NE(text.find("DistributionMethod=1"), std::string::npos) << text;

  ASSERT_EQ(Ctl({"folders", "clear", "2"}).code, 0);
  EXPECT_EQ(Ctl({"method", "set", "0"}).code, 0);
  EXPECT_EQ(Ctl({"method", "get"}).out, "0\n");
}

TEST_F(VeskactlTest, CheckSignatureNamesEachVerdictAndFailsWith35) {
  veska_fixtures::Pki pki;
  std::map<std::string, std::string> samples;
  std::string error;
  const std::string dir = (root_.path() / "fixtures").string();
  ASSERT_TRUE(veska_fixtures::MakePki(dir + "/pki", veska_fixtures::kDefaultPublisher, &pki, &error)) << error;
  ASSERT_TRUE(veska_fixtures::MakeSamples(dir + "/samples", pki, &samples, &error)) << error;
  env_ = {{"VESKA_VENDOR_ROOTS", pki.root.cert}, {"VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher}};

  const Result ok =
      Ctl({"check-signature", samples.at("vendor.exe"), samples.at("vendor.cab"), samples.at("vendor-dse.msi")});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, samples.at("vendor.exe") + ": trusted\n" + samples.at("vendor.cab") + ": trusted\n" +
                        samples.at("vendor-dse.msi") + ": trusted\n");

  struct Case {
    const char* sample;
    const char* why;
  } const cases[] = {
      {"other-org.exe", "the signer is not"},
      {"unsigned.exe", "not trusted: "},
      {"tampered-body.exe", "not trusted: "},
      {"tampered-stream.msi", "not trusted: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const Result r = Ctl({"check-signature", samples.at("vendor.exe"), samples.at(c.sample)});
    EXPECT_EQ(r.code, 35) << r.out << r.err;
    EXPECT_NE(r.out.find(samples.at("vendor.exe") + ": trusted\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(samples.at(c.sample) + ": not trusted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
  }
  const Result missing = Ctl({"check-signature", dir + "/nothing.exe"});
  EXPECT_EQ(missing.code, 35);
  EXPECT_NE(missing.out.find("not trusted"), std::string::npos) << missing.out;
}

class VeskactlSearchTest : public VeskactlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path())) << vendor_.error;
    env_ = vendor_.env;
  }

  veska_test::LoopbackVendorSite vendor_;
  const veska_fixtures::Pki& pki_ = vendor_.pki;
  const veska_fixtures::Site& site_ = vendor_.site;
  std::unique_ptr<veska_test::GatewayProcess>& gateway_ = vendor_.gateway;
};

TEST_F(VeskactlSearchTest, ListsEveryModuleOfTheSiteWithItsTargetMark) {
  ASSERT_EQ(Ctl({"targets", "add", "tavrinpro"}).code, 0);
  const Result r = Ctl({"search", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("search: "), std::string::npos) << "progress on stderr";
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  ASSERT_TRUE(doc.isArray()) << r.out;
  const QJsonArray list = doc.array();
  std::map<std::string, std::string> keyOfId;
  for (const auto& m : site_.modules) {
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(m.id));
    keyOfId[id] = m.key;
  }
  EXPECT_EQ(static_cast<std::size_t>(list.size()), site_.modules.size()) << r.out;
  for (const auto& v : list) {
    const QJsonObject o = v.toObject();
    const std::string id = o["id"].toString().toStdString();
    SCOPED_TRACE(id);
    EXPECT_EQ(id.size(), 16u);
    ASSERT_EQ(keyOfId.count(id), 1u) << r.out;
    EXPECT_EQ(o["key"].toString().toStdString(), keyOfId[id]);
    EXPECT_EQ(o["target"].toBool(), keyOfId[id] == "tavrinpro");
    EXPECT_FALSE(o["delivered"].toBool());
    EXPECT_GT(o["size"].toInteger(), 0);
    EXPECT_FALSE(o["name"].toString().isEmpty());
    EXPECT_FALSE(o["lastWriteTime"].toString().isEmpty());
    EXPECT_FALSE(o["productNames"].toString().isEmpty());
  }
}

TEST_F(VeskactlSearchTest, FailuresEndWithTheirResultCode) {
  struct Case {
    const char* name;
    const char* fault;
    int code;
    const char* message;
  } const cases[] = {
      {"key table 503", "503", 7, "veskactl: search: "},
      {"proxy account asked without a terminal", "407", 5, "no terminal to ask on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(gateway_->ClearFaults());
    ASSERT_TRUE(gateway_->SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", c.fault));
    const Result r = Ctl({"search"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("veskactl: search: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A real proxy that asks for an account: on a terminal the account is asked
// (the password without echo) and the search goes on; without a terminal the
// search ends with 5 and says why.
TEST_F(VeskactlSearchTest, ProxyAccountIsAskedOnTheTerminalOnly) {
  veska_test::TinyproxyProcess proxy(root_.path() / "tinyproxy", "proxyuser", "Pr0xyPass", {gateway_->port()});
  ASSERT_TRUE(proxy.Start());
  env_["https_proxy"] = proxy.Url();
  env_["no_proxy"] = "";
  env_["NO_PROXY"] = "";

  const Result piped = Ctl({"search"});
  EXPECT_EQ(piped.code, 5) << piped.err;
  EXPECT_NE(piped.err.find("no terminal to ask on"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("Proxy password"), std::string::npos) << piped.err;

  const Result asked =
      OnTerminal("search --json", {{"Proxy user name", "proxyuser\n"}, {"Proxy password: ", "Pr0xyPass\n"}});
  EXPECT_EQ(asked.code, 0) << asked.out;
  EXPECT_NE(asked.out.find("proxyuser"), std::string::npos) << "the user name is echoed";
  EXPECT_EQ(asked.out.find("Pr0xyPass"), std::string::npos) << "the password is not: " << asked.out;
  EXPECT_NE(asked.out.find("\"key\""), std::string::npos) << asked.out;

  // The password is not kept, so the next search asks again, with the user
  // name filled in; a wrong account is asked again; end of input (Ctrl-D)
  // cancels with 5.
  const Result wrong = OnTerminal("search", {{"Proxy user name [proxyuser]: ", "\n"},
                                             {"Proxy password: ", "nope\n"},
                                             {"Proxy user name [proxyuser]: ", "\x04"}});
  EXPECT_EQ(wrong.code, 5) << wrong.out;
  EXPECT_EQ(wrong.out.find("nope"), std::string::npos) << wrong.out;
}

}  // namespace
