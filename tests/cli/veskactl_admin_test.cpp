// What a new administrator meets first: bad options named for every command,
// the settings without a hive editor (veskactl config), delivery folders
// that the administrators' group cannot write, a user outside that group,
// and the system's own words for a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/base/registry_keys.h"
#include "platform/access_check.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/loopback_vendor_site.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;
using veskactl_test::VeskactlTest;

std::string U8(const std::wstring& s) { return platform::ToUtf8(s); }

// The user and group the child runs as, as its messages name them.
std::string Me() { return U8(platform::CurrentUserName()); }
std::string GroupOf(const fs::path& p) { return U8(platform::OwnershipOf(platform::FromUtf8(p.string())).group); }

// --version, and an option before the command.
TEST_F(VeskactlTest, VersionAndAnOptionBeforeTheCommand) {
  const Result version = Ctl({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("veskactl ") + VESKA_VERSION_STRING + "\n");
  const Result early = Ctl({"--json", "status"});
  EXPECT_EQ(early.code, 2);
  EXPECT_EQ(early.err.rfind("veskactl: unknown option --json (the options follow the COMMAND)\n", 0), 0u) << early.err;
}

// Each setting goes to its hive in the form the programs read, and a value
// they would not take is refused with the reason, storing nothing.
TEST_F(VeskactlTest, ConfigStoresWhatTheProgramsReadAndRefusesTheRest) {
  const struct Good {
    const char* name;
    const char* value;
    HKEY root;
    const wchar_t* key;
    DWORD type;
  } good[] = {
      {"DownloadGateway", "127.0.0.1:8443", HKEY_CURRENT_USER, kHostsKey, REG_SZ},
      {"websitE", "[::1]:8080", HKEY_CURRENT_USER, kHostsKey, REG_SZ},
      {"UpdateCheckInterval", "3600", HKEY_CURRENT_USER, kUpdateKey, REG_DWORD},
      {"ConnectTimeout", "12", HKEY_LOCAL_MACHINE, kNetworkKey, REG_DWORD},
      {"MaxBytesPerSecond", "1000000", HKEY_LOCAL_MACHINE, kNetworkKey, REG_DWORD},
      {"MaxBodySize", "8589934592", HKEY_LOCAL_MACHINE, kNetworkKey, REG_SZ},  // above 4 GiB: digits
      {"InfoMaxFiles", "0", HKEY_LOCAL_MACHINE, kExtractionKey, REG_DWORD},
      {"CredentialVersion", "2.0.0.1", HKEY_LOCAL_MACHINE, kManagerKey, REG_SZ},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.name);
    const Result set = Ctl({"config", "set", g.name, g.value});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.err, "");
    const Result get = Ctl({"config", "get", g.name});
    EXPECT_EQ(get.out, std::string(g.value) + "\n");
    platform::RegValue stored;
    std::string name = g.name;
    ASSERT_EQ(platform::RegReadValue(g.root, g.key, platform::FromUtf8(name), &stored), ERROR_SUCCESS);
    EXPECT_EQ(stored.type, g.type);
  }

  const struct Bad {
    const char* name;
    const char* value;
    const char* why;
  } bad[] = {
      {"DownloadGateway", "https://gw.example/", "not a host name or address with an optional port"},
      {"DownloadGateway", "gw.example/path", "not a host name or address"},
      {"UpdateCheckInterval", "0", "not a whole number from 1 to 4294967295"},
      {"ConnectTimeout", "4294967296", "not a whole number from 0 to 4294967295"},
      {"ConnectTimeout", "12s", "not a whole number"},
      {"MaxBodySize", "-1", "not a whole number"},
      {"CredentialVersion", "1.0.0", "not of the form"},
      {"CredentialApplicationId", "too.short", "not of the form"},
      {"ExpectedPublisher", "", "empty"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.name) + " " + b.value);
    const Result r = Ctl({"config", "set", b.name, b.value});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(b.why), std::string::npos) << r.err;
  }
  EXPECT_EQ(Ctl({"config", "get", "DownloadGateway"}).out, "127.0.0.1:8443\n") << "the refused value left the old one";

  // unset: the built-in value counts again, and get says so.
  ASSERT_EQ(Ctl({"config", "unset", "ConnectTimeout"}).code, 0);
  const Result builtIn = Ctl({"config", "get", "ConnectTimeout"});
  EXPECT_EQ(builtIn.out, "30\n");
  EXPECT_NE(builtIn.err.find("ConnectTimeout is not set; the built-in value counts"), std::string::npos);
  EXPECT_EQ(Ctl({"config", "unset", "ConnectTimeout"}).code, 0) << "unsetting twice is no error";

  // list --json: every setting once, with its place and value.
  const Result list = Ctl({"config", "list", "--json"});
  ASSERT_EQ(list.code, 0);
  std::map<QString, QJsonObject> byName;
  for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(list.out)).array())
    byName[v.toObject()["name"].toString()] = v.toObject();
  for (const char* name : {"DownloadGateway", "SupportSite", "WebSite", "ExpectedPublisher", "VendorRoots",
                           "ExtraCAFile", "ConnectTimeout", "MaxBytesPerSecond", "MaxFiles", "UpdateCheckInterval"})
    EXPECT_EQ(byName.count(name), 1u) << name;
  EXPECT_EQ(byName["DownloadGateway"]["value"].toString(), "127.0.0.1:8443");
  EXPECT_EQ(byName["DownloadGateway"]["scope"].toString(), "user");
  EXPECT_EQ(byName["MaxBodySize"]["scope"].toString(), "machine");
  EXPECT_EQ(byName["MaxBodySize"]["key"].toString().toStdString(),
            "HKEY_LOCAL_MACHINE\\" + U8(kNetworkKey));
  EXPECT_TRUE(byName["ConnectTimeout"]["value"].isNull());
  EXPECT_EQ(byName["ConnectTimeout"]["builtIn"].toString(), "30");
}

// Trust values decide whom root's updater trusts: only root sets them.
TEST_F(VeskactlTest, ConfigTrustValuesAreRootsToSet) {
  const Result r = Ctl({"config", "set", "ExpectedPublisher", "Example Org"});
  if (::geteuid() != 0) {
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("ExpectedPublisher decides whom the programs trust"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sudo veskactl config set ExpectedPublisher"), std::string::npos) << r.err;
    EXPECT_EQ(Ctl({"config", "get", "ExpectedPublisher"}).out, "Corvane Co., Ltd.\n") << "nothing stored";
    return;
  }
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Ctl({"config", "get", "ExpectedPublisher"}).out, "Example Org\n");
  EXPECT_EQ(Ctl({"config", "set", "VendorRoots", "/etc/a.pem:relative.pem"}).code, 2) << "paths are absolute";
  EXPECT_EQ(Ctl({"config", "set", "VendorRoots", "/etc/a.pem:/etc/roots"}).code, 0);
}

// A search reads the gateway that config set stored; its progress ends at
// the number of keys it went through.
TEST_F(VeskactlTest, SearchTakesTheConfiguredGatewayAndCountsToTheEnd) {
  veska_test::LoopbackVendorSite vendor;
  ASSERT_TRUE(vendor.Start(root_.path())) << vendor.error;
  env_ = vendor.env;
  env_.erase("VESKA_HOSTS_FILE");
  ASSERT_EQ(Ctl({"config", "set", "DownloadGateway", "127.0.0.1:" + std::to_string(vendor.gateway->port())}).code, 0);
  const Result r = Ctl({"search"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::pair<int, int>> steps;
  const std::regex line("search: (\\d+)/(\\d+)");
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line); it != std::sregex_iterator(); ++it)
    steps.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  ASSERT_GE(steps.size(), 2u) << r.err;
  const int keys = steps.front().second;
  EXPECT_GT(keys, 1) << r.err;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], std::make_pair(static_cast<int>(i), keys));
  EXPECT_EQ(steps.back(), std::make_pair(keys, keys)) << r.err;
}

// A failed transfer names the host and what libcurl said, so a refused
// connection, a name that does not resolve (".invalid" never does) and an
// untrusted certificate no longer read alike.
TEST_F(VeskactlTest, AFailedTransferNamesTheHostAndTheReason) {
  veska_test::LoopbackVendorSite vendor;
  ASSERT_TRUE(vendor.Start(root_.path())) << vendor.error;
  const std::string gateway = "127.0.0.1:" + std::to_string(vendor.gateway->port());
  const fs::path closedHosts = root_.path() / "closed.ini";
  std::ofstream(closedHosts) << "[Hosts]\nDownloadGateway=127.0.0.1:1\n";
  const fs::path unknownHosts = root_.path() / "unknown.ini";
  std::ofstream(unknownHosts) << "[Hosts]\nDownloadGateway=veska-gateway.invalid\n";
  const struct Case {
    const char* name;
    std::map<std::string, std::string> change;
    std::string host;
    const char* reason;  // a piece of libcurl's text
  } cases[] = {
      {"connection refused", {{"VESKA_HOSTS_FILE", closedHosts.string()}}, "127.0.0.1:1", "onnect"},
      {"name not resolved", {{"VESKA_HOSTS_FILE", unknownHosts.string()}}, "veska-gateway.invalid", "resolve"},
      {"certificate not trusted", {{"VESKA_EXTRA_CA_FILE", vendor.pki.root.cert}}, gateway, "certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = vendor.env;
    for (const auto& [k, v] : c.change) env_[k] = v;
    const Result r = Ctl({"search"});
    EXPECT_EQ(r.code, 6) << r.err;
    const std::string head = "veskactl: search: the transfer failed (6): " + c.host + ": ";
    const std::size_t at = r.err.find(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string tail = r.err.substr(at + head.size(), r.err.find('\n', at) - at - head.size());
    EXPECT_NE(tail.find(c.reason), std::string::npos) << tail;
  }
}

// folders set stores any path, but says what to run when the folder is
// missing or the administrators' group cannot write it.
TEST_F(VeskactlTest, FoldersSetSaysWhatToRunForAFolderTheGroupCannotWrite) {
  // The administrators' group: that of the machine data folder, or of the
  // nearest folder above it while it is not made yet.
  fs::path machine = root_.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager";
  while (!fs::exists(machine)) machine = machine.parent_path();
  const std::string group = GroupOf(machine);
  const fs::path missing = root_.path() / "missing";
  const fs::path closed = root_.path() / "closed";
  const fs::path shared = root_.path() / "shared";
  fs::create_directories(closed);
  fs::create_directories(shared);
  ::chmod(closed.c_str(), 0755);
  ::chmod(shared.c_str(), 02775);
  const struct Case {
    fs::path path;
    std::string warning;  // empty: none
  } cases[] = {
      {missing, "veskactl folders set: " + missing.string() +
                    " does not exist; create it for the administrators' group: sudo install -d -g " + group +
                    " -m 2775 " + missing.string() + "\n"},
      {closed, "veskactl folders set: the administrators' group " + group + " cannot write " + closed.string() +
                   " (owner " + Me() + ", group " + GroupOf(closed) + ", mode 0755): sudo chgrp " + group + " " +
                   closed.string() + " && sudo chmod 2775 " + closed.string() + "\n"},
      {shared, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const Result r = Ctl({"folders", "set", "1", c.path.string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + c.path.string() + "\n") << "stored all the same";
  }
}

TEST_F(VeskactlTest, TargetsRemoveOfAKeyThatIsNoTargetSaysSo) {
  ASSERT_EQ(Ctl({"targets", "add", "--force", "tavrinpro"}).code, 0);
  const Result r = Ctl({"targets", "remove", "tavrinpro", "tavrinpor"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "veskactl targets remove: \"tavrinpor\" is not a target (veskactl targets list)\n");
  EXPECT_EQ(Ctl({"targets", "list"}).out, "");
}

// A user outside the administrators' group cannot reach the machine folders:
// every command that needs them says so and what to run, with 45, instead of
// answering as if nothing were configured. Their own targets and settings
// stay theirs. As root the commands run as nobody through setpriv, with the
// machine folders root's; as a plain user the folder is closed by its mode.
TEST_F(VeskactlTest, AUserOutsideTheAdministratorsGroupIsToldWhatToRun) {
  const fs::path machine = root_.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager";
  ASSERT_EQ(Ctl({"folders", "set", "1", (root_.path() / "d").string()}).code, 0);
  std::string user = Me();
  std::string group = GroupOf(machine);
  if (::geteuid() == 0) {
    ASSERT_TRUE(fs::exists("/usr/bin/setpriv"));
    // nobody owns their own part of the root; the machine part stays root's.
    ::chmod(root_.path().c_str(), 0755);
    for (const char* own : {"user", "run"}) {
      fs::create_directories(root_.path() / own);
      for (const auto& e : fs::recursive_directory_iterator(root_.path() / own)) ::lchown(e.path().c_str(), 65534, 65534);
      ::chown((root_.path() / own).c_str(), 65534, 65534);
    }
    ::chmod(machine.c_str(), 0770);
    wrapper_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    user = U8(platform::OwnershipOf(platform::FromUtf8((root_.path() / "user").string())).owner);
  } else {
    ::chmod(machine.c_str(), 0);
  }
  const std::string advice = user + " is not in the administrators' group " + group + " (" + machine.string() +
                             " is closed to " + user + "): run \"sudo adduser " + user + " " + group +
                             "\", then log in again\n";
  for (const char* command : {"status", "folders", "method", "distribute", "verify", "prune", "search"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    if (std::string(command) == "folders" || std::string(command) == "method") args.push_back(command[0] == 'f' ? "list" : "get");
    const Result r = Ctl(args);
    EXPECT_EQ(r.code, 45) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("veskactl: ") + command + ": not in the administrators' group (45): " + advice);
  }
  const Result machineValue = Ctl({"config", "get", "ConnectTimeout"});
  EXPECT_EQ(machineValue.code, 45) << machineValue.err;
  // What is the user's own still works.
  EXPECT_EQ(Ctl({"targets", "list"}).code, 0);
  EXPECT_EQ(Ctl({"config", "set", "DownloadGateway", "gw.example"}).code, 0);
  EXPECT_EQ(Ctl({"config", "get", "DownloadGateway"}).out, "gw.example\n");
  ::chmod(machine.c_str(), 0755);
}

}  // namespace
