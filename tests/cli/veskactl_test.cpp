// veskactl as the administrator runs it: the real binary, a fresh VESKA_ROOT,
// the loopback gateway for the search and signed fixtures made here.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include "common/base/registry_keys.h"
#include "manager/net/proxy_auth_manager.h"
#include "platform/registry.h"
#include "support/gateway_process.h"
#include "support/loopback_vendor_site.h"
#include "support/proxy_resolver_program.h"
#include "support/test_certs.h"
#include "support/test_root.h"
#include "support/tinyproxy_process.h"
#include "tools/fixtures/fixtures.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;
using veskactl_test::VeskactlTest;

// Both halves check the stream as well as the code: help that was asked for goes to stdout with
// exit 0, while bad use ends with 2 and puts the usage on stderr, where it cannot be taken for a
// command's output.
TEST_F(VeskactlTest, HelpOfEveryCommandAndBadUse) {
  for (const char* command :
       {"search", "targets", "folders", "method", "distribute", "verify", "check-signature", "proxy-account"}) {
    SCOPED_TRACE(command);
    const Result r = Ctl({command, "--help"});
    EXPECT_EQ(r.code, 0);
    // rfind with position 0 can match only at index 0, so this means "starts with": a single
    // character before the usage line gives npos and fails.
    EXPECT_EQ(r.out.rfind(std::string("usage: veskactl ") + command, 0), 0u) << r.out;
  }
  EXPECT_EQ(Ctl({"--help"}).code, 0);
  // Each entry is one whole command line, the first being veskactl with no argument at all.
  // Several sit just past a limit: folders 0 and 6 lie on either side of 1 to 5, and
  // 00010000000000011 has 17 digits where a module id has at most 16.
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
                   {{"check-signature"}},
                   {{"proxy-account"}},
                   {{"proxy-account", "set"}},
                   {{"proxy-account", "set", "proxyuser", "Pr0xyPass"}}};
  for (const auto& c : bad) {
    // The assertions are the same for each entry, so without this trace a failure would not tell
    // which command line caused it.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("usage: veskactl"), std::string::npos) << r.err;
  }
}

// A usage error names what was wrong before the usage.
TEST_F(VeskactlTest, UsageErrorsNameTheBadArgument) {
  // what is the complete first line of stderr, newline included, so a case fails when the message
  // merely starts the same way and goes on with other words.
  const struct Case {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{"folders", "set", "9", "/x"}, "veskactl folders: no delivery folder 9: 1 to 5\n"},
      {{"folders", "set", "0", "/x"}, "veskactl folders: no delivery folder 0: 1 to 5\n"},
      {{"folders", "clear", "x"}, "veskactl folders: no delivery folder x: 1 to 5\n"},
      {{"folders", "clear"}, "veskactl folders: clear needs N\n"},
      {{"folders", "move", "1"}, "veskactl folders: unknown action move: list, set or clear\n"},
      {{"folders", "list", "--json", "x"}, "veskactl folders: unexpected argument x\n"},
      {{"search", "--jsn"}, "veskactl search: unknown option --jsn\n"},
      {{"search", "-j"}, "veskactl search: unknown option -j\n"},
      {{"targets", "list", "--xml"}, "veskactl targets: unknown option --xml\n"},
      {{"targets", "add"}, "veskactl targets: add needs at least one KEY\n"},
      {{"method", "set", "2"}, "veskactl method: no method 2: 0 (folders) or 1 (internet)\n"},
      {{"method"}, "veskactl method: no action given: get or set\n"},
      {{"check-signature"}, "veskactl check-signature: no FILE given\n"},
      {{"check-signature", "--jsn", "a.exe"}, "veskactl check-signature: unknown option --jsn\n"},
      {{"distribute", "--if-change"}, "veskactl distribute: unknown option --if-change\n"},
      {{"distribute", "--wait", "abc"},
       "veskactl distribute: --wait needs a number of seconds (0 to 999999), not \"abc\"\n"},
      {{"distribute", "not-an-id"},
       "veskactl distribute: \"not-an-id\" is not a module id (1 to 16 hexadecimal digits, as search lists them)\n"},
      {{"distribute", "--targets", "1"}, "veskactl distribute: --targets and module ids exclude each other\n"},
      {{"status", "--jsn"}, "veskactl status: unknown option --jsn\n"},
      {{"status", "now"}, "veskactl status: unexpected argument now\n"},
      {{"verify", "--wait", "abc"}, "veskactl verify: --wait needs a number of seconds (0 to 999999), not \"abc\"\n"},
      {{"verify", "--wait"}, "veskactl verify: --wait needs a number of seconds\n"},
      {{"verify", "--all"}, "veskactl verify: unknown option --all\n"},
      {{"prune", "--dryrun"}, "veskactl prune: unknown option --dryrun\n"},
      {{"prune", "--wait", "-1"}, "veskactl prune: --wait needs a number of seconds (0 to 999999), not \"-1\"\n"},
      {{"config"}, "veskactl config: no action given: get, set, unset or list\n"},
      {{"config", "get", "NoSuchValue"}, "veskactl config: no setting NoSuchValue (veskactl config list names them)\n"},
      {{"config", "set", "ConnectTimeout"}, "veskactl config: set needs NAME and VALUE\n"},
      {{"config", "list", "--xml"}, "veskactl config: unknown option --xml\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, 2);
    // The reason has to come first: a match anywhere but at index 0 is a failure. The usage that
    // follows is looked for separately below.
    EXPECT_EQ(r.err.rfind(c.what, 0), 0u) << r.err;
    // args[0] is the command, so the usage shown has to be that command's own: a bad "folders set
    // 9 /x" must show "usage: veskactl folders", not just the general usage.
    EXPECT_NE(r.err.find("usage: veskactl " + c.args[0]), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The cases share one test root, so a folder stored by any of the refused "folders set" calls
  // above would still be listed here.
  EXPECT_EQ(Ctl({"folders", "list"}).out, "") << "nothing was stored";
}

// The tool and the clients run in other folders: a relative delivery folder
// is stored as the absolute path it names here, and the command says so.
TEST_F(VeskactlTest, FoldersSetStoresARelativePathAsAbsolute) {
  const fs::path work = root_.path() / "work";
  // Folders the administrators' group may write, so nothing else is said.
  for (const fs::path& folder : {work / "sub" / "relative" / "path", work / "up" / "there", work / "share"}) {
    // The mode is set in a step of its own because the one create_directories gives depends on the
    // umask of whoever runs the test.
    fs::create_directories(folder);
    // fs::permissions replaces the whole mode by default, here with 2775: set-group-id, everything
    // for owner and group, read and search for others.
    fs::permissions(folder, fs::perms::set_gid | fs::perms::owner_all | fs::perms::group_all |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  // Ctl starts the child in cwd_, so from work/sub the argument relative/path means
  // work/sub/relative/path, and ../up/./there further down means work/up/there.
  cwd_ = (work / "sub").string();
  const Result r = Ctl({"folders", "set", "1", "relative/path"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string absolute = (work / "sub" / "relative" / "path").string();
  // The comparison is exact, so a second message on stderr would fail it; that is why the folders
  // were given their group permissions beforehand.
  EXPECT_EQ(r.err, "veskactl folders set: the relative path relative/path is stored as " + absolute + "\n");
  ASSERT_EQ(Ctl({"folders", "set", "2", "../up/./there"}).code, 0);
  // Listing from another folder shows that the paths were resolved when they were set: one stored
  // as relative would not come back as a path below work. The second entry also has its ".." and
  // "." worked out.
  cwd_ = "/";
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + absolute + "\n2 " + (work / "up" / "there").string() + "\n");
  // An absolute path is stored as given, without a word.
  const Result given = Ctl({"folders", "set", "3", (work / "share").string()});
  EXPECT_EQ(given.code, 0);
  EXPECT_EQ(given.err, "");
}

// No search has run in this root, so there is no key table to check the keys against and add
// accepts them as they are.
TEST_F(VeskactlTest, TargetsRoundTrip) {
  EXPECT_EQ(Ctl({"targets", "list"}).out, "");
  // tavrinpro is given twice but listed once, and the list keeps the order in which the keys were
  // first named.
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
  // Place 4 above became place 2, so the list has two entries and 3 is the next free place: c is
  // appended as well.
  ASSERT_EQ(Ctl({"folders", "set", "3", c}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + a + "\n2 " + b + "\n3 " + c + "\n");
  // Place 2 is taken, so its path is replaced, not moved down. That leaves c in places 2 and 3:
  // the same path may be stored twice.
  ASSERT_EQ(Ctl({"folders", "set", "2", c}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + a + "\n2 " + c + "\n3 " + c + "\n");
  // Clearing place 1 moves the later folders down by one, so a folder's number is its present
  // position and not a lasting name for it.
  ASSERT_EQ(Ctl({"folders", "clear", "1"}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out, "1 " + c + "\n2 " + c + "\n");
  const QJsonArray json =
      QJsonDocument::fromJson(QByteArray::fromStdString(Ctl({"folders", "list", "--json"}).out)).array();
  // Whole objects are compared, so an additional member fails the test. No folder has been made a
  // pilot here, and neither the text nor the JSON names a ring; the rings tests expect one once
  // folder 1 is a pilot.
  EXPECT_EQ(json, QJsonArray({QJsonObject{{"number", 1}, {"path", QString::fromStdString(c)}},
                              QJsonObject{{"number", 2}, {"path", QString::fromStdString(c)}}}));

  // A delivered module is forgotten when the folders change, kept when not.
  DWORD mark = 0;
  // The test process writes the delivery mark itself, into the registry store that the child also
  // uses, so no real delivery is needed. The name is a module id in 16 digits.
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", 1), ERROR_SUCCESS);
  // Two folders are set, so clearing place 5 succeeds without changing the list, and the mark has
  // to survive. This is the counterpart to the real change two steps below.
  ASSERT_EQ(Ctl({"folders", "clear", "5"}).code, 0);
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", &mark), ERROR_SUCCESS);
  // Place 1 held c and now gets a, a real change of the list, after which the mark must be gone.
  ASSERT_EQ(Ctl({"folders", "set", "1", a}).code, 0);
  EXPECT_NE(platform::RegReadDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", &mark), ERROR_SUCCESS);
}

TEST_F(VeskactlTest, MethodIsStoredAndTheSettingsFileReachesEveryFolder) {
  const fs::path good = root_.path() / "good";
  const fs::path blocked = root_.path() / "blocked";
  // A regular file stands where the folder's path points, so the settings file cannot be written
  // below it. This makes one of the two folders fail reliably, even when the test runs as root.
  ASSERT_TRUE(veska_fixtures::WriteText(blocked.string(), "a file where the folder should be"));
  ASSERT_EQ(Ctl({"folders", "set", "1", good.string()}).code, 0);
  // A folder that cannot be used is still accepted here; the failure shows only when something is
  // to be written to it.
  ASSERT_EQ(Ctl({"folders", "set", "2", blocked.string()}).code, 0);
  EXPECT_EQ(Ctl({"method", "get"}).out, "0\n");

  const Result set = Ctl({"method", "set", "1"});
  // One folder that fails decides the exit code, but it stops neither the copy to the other folder
  // nor the storing of the method: the output reports both folders, and "method get" below already
  // answers 1.
  EXPECT_EQ(set.code, 15) << set.out << set.err;
  EXPECT_NE(set.out.find(good.string() + ": success"), std::string::npos) << set.out;
  EXPECT_NE(set.out.find(blocked.string() + ": "), std::string::npos) << set.out;
  EXPECT_EQ(Ctl({"method", "get"}).out, "1\n");
  std::vector<std::uint8_t> copied;
  // The test never creates the folder good, so finding the file there also shows that the tool
  // made the folder.
  ASSERT_TRUE(veska_fixtures::ReadFile((good / "VESKACommonSettings.ini").string(), &copied));
  const std::string text(copied.begin(), copied.end());
  EXPECT_NE(text.find("DistributionMethod=1"), std::string::npos) << text;

  // With the failing folder out of the list the same command ends with 0, which ties the 15 above
  // to that folder and not to the change of method.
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
  // These variables make the child judge the samples by the root and publisher generated for this
  // test, so the verdicts do not depend on the certificates installed on the machine.
  env_ = {{"VESKA_VENDOR_ROOTS", pki.root.cert}, {"VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher}};

  const Result ok =
      Ctl({"check-signature", samples.at("vendor.exe"), samples.at("vendor.cab"), samples.at("vendor-dse.msi")});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  // One line for each file, in the order of the arguments; the combined checks below rely on that
  // order too.
  EXPECT_EQ(ok.out, samples.at("vendor.exe") + ": trusted\n" + samples.at("vendor.cab") + ": trusted\n" +
                        samples.at("vendor-dse.msi") + ": trusted\n");

  // Each failing file names the first rule it fails, as an administrator
  // needs it to tell a tampered file from one signed by someone else.
  const std::string publisher = veska_fixtures::kDefaultPublisher;
  // rule is the short word a script compares, found in the JSON; why is the sentence for people,
  // and must be the same in the plain output and in the JSON's reason.
  struct Case {
    const char* sample;
    const char* rule;
    std::string why;  // the whole verdict after "FILE: "
  } const cases[] = {
      {"unsigned.exe", "no-signature", "not trusted: no signature"},
      {"tampered-body.exe", "digest-mismatch", "not trusted: digest mismatch: the file was changed after it was signed"},
      {"tampered-stream.msi", "digest-mismatch",
       "not trusted: digest mismatch: the file was changed after it was signed"},
      {"untrusted.exe", "untrusted-root",
       "not trusted: the chain leads to a root that is not trusted: /C=JP/O=Untrusted PKI/CN=Untrusted Root CA"},
      {"other-org.exe", "publisher",
       "not trusted: publisher organisation: the signer is not \"" + publisher + "\" but \"Other Software Inc.\""},
      {"no-codesign.exe", "key-usage", "not trusted: key usage: the signer's certificate is not for code signing"},
      {"expired.exe", "time",
       "not trusted: a certificate of the chain is not valid at the signing time (now, no time stamp)"},
      {"expired-tampered-timestamp.exe", "time-stamp", "not trusted: the time stamp does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    // A good file goes first on purpose: it must still get its own line and verdict, while the
    // single bad file after it turns the exit code of the whole call into 35.
    const Result r = Ctl({"check-signature", samples.at("vendor.exe"), samples.at(c.sample)});
    EXPECT_EQ(r.code, 35) << r.out << r.err;
    EXPECT_EQ(r.out, samples.at("vendor.exe") + ": trusted\n" + samples.at(c.sample) + ": " + c.why + "\n");
    const Result j = Ctl({"check-signature", "--json", samples.at(c.sample)});
    EXPECT_EQ(j.code, 35);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(j.out)).array();
    ASSERT_EQ(list.size(), 1) << j.out;
    const QJsonObject o = list[0].toObject();
    EXPECT_EQ(o["file"].toString().toStdString(), samples.at(c.sample));
    // toBool() also gives false for a missing member, so it is the checks of rule and reason below
    // that prove the object was really filled in.
    EXPECT_FALSE(o["trusted"].toBool());
    EXPECT_EQ(o["rule"].toString().toStdString(), c.rule);
    EXPECT_EQ(o["reason"].toString().toStdString(), c.why);
    EXPECT_EQ(o["expectedOrganisation"].toString().toStdString(), publisher);
  }
  // The parts a script reads: the signer's organisation, the root and the
  // time stamp that set the signing time.
  const Result late = Ctl({"check-signature", "--json", samples.at("expired-late-timestamp.exe"),
                           samples.at("untrusted.exe"), samples.at("vendor.exe")});
  const QJsonArray parts = QJsonDocument::fromJson(QByteArray::fromStdString(late.out)).array();
  ASSERT_EQ(parts.size(), 3) << late.out;
  // This sample carries a time stamp and still fails on time, so the stamp was accepted as the
  // signing time but lies outside a certificate's validity. In the table above, expired.exe has no
  // stamp and is judged by the present time, and a stamp that does not verify gives the rule
  // time-stamp instead.
  EXPECT_EQ(parts[0]["rule"].toString(), "time");
  EXPECT_TRUE(parts[0]["timestamped"].toBool());
  EXPECT_TRUE(parts[0]["signingTime"].toString().endsWith("Z")) << late.out;
  // Only the start of the year is compared, because the samples are made afresh on each run and
  // the full time differs.
  EXPECT_NE(parts[0]["reason"].toString().indexOf("(time stamp 20"), -1) << late.out;
  EXPECT_EQ(parts[1]["root"].toString(), "/C=JP/O=Untrusted PKI/CN=Untrusted Root CA");
  // The code is written as a string, since JSON has no hexadecimal numbers.
  EXPECT_EQ(parts[1]["code"].toString(), "0x800b0109");
  EXPECT_EQ(parts[2]["rule"].toString(), "trusted");
  EXPECT_TRUE(parts[2]["trusted"].toBool());
  EXPECT_EQ(parts[2]["organisation"].toString().toStdString(), publisher);
  const Result missing = Ctl({"check-signature", dir + "/nothing.exe"});
  // A file that cannot be read counts as a failed verdict, with its line on stdout and exit 35,
  // and not as a usage error with 2.
  EXPECT_EQ(missing.code, 35);
  EXPECT_EQ(missing.out, dir + "/nothing.exe: not trusted: the file cannot be read\n");
}

// Base for the tests that need a vendor site: each test gets its own loopback site in its own
// root, so neither faults set on the gateway nor stored settings pass from one test to the next.
class VeskactlSearchTest : public VeskactlTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a site
    // that did not start.
    ASSERT_TRUE(vendor_.Start(root_.path())) << vendor_.error;
    // This has to follow Start, which fills in the variables. It replaces the whole map, so a test
    // adds its own variables afterwards, as the proxy tests do.
    env_ = vendor_.env;
  }

  // vendor_ must stay declared before the references below, which bind to its members during
  // construction, before SetUp has run. As references they show what Start puts there later;
  // gateway_ refers to the unique_ptr itself for the same reason.
  veska_test::LoopbackVendorSite vendor_;
  const veska_fixtures::Pki& pki_ = vendor_.pki;
  const veska_fixtures::Site& site_ = vendor_.site;
  std::unique_ptr<veska_test::GatewayProcess>& gateway_ = vendor_.gateway;
};

TEST_F(VeskactlSearchTest, ListsEveryModuleOfTheSiteWithItsTargetMark) {
  ASSERT_EQ(Ctl({"targets", "add", "tavrinpro"}).code, 0);
  const Result r = Ctl({"search", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Progress goes to stderr so that stdout holds nothing but the JSON document, which is parsed
  // whole below.
  EXPECT_NE(r.err.find("search: "), std::string::npos) << "progress on stderr";
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out));
  ASSERT_TRUE(doc.isArray()) << r.out;
  const QJsonArray list = doc.array();
  std::map<std::string, std::string> keyOfId;
  for (const auto& m : site_.modules) {
    char id[17];
    // 17 bytes hold the 16 digits and the terminating zero. The cast is needed because %llx
    // expects unsigned long long, which a 64-bit id type need not be.
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(m.id));
    keyOfId[id] = m.key;
  }
  EXPECT_EQ(static_cast<std::size_t>(list.size()), site_.modules.size()) << r.out;
  for (const auto& v : list) {
    const QJsonObject o = v.toObject();
    const std::string id = o["id"].toString().toStdString();
    SCOPED_TRACE(id);
    EXPECT_EQ(id.size(), 16u);
    // This has to be an ASSERT: keyOfId[id] below would insert an empty key for an unknown id and
    // compare against that.
    ASSERT_EQ(keyOfId.count(id), 1u) << r.out;
    EXPECT_EQ(o["key"].toString().toStdString(), keyOfId[id]);
    // The target mark follows from the product key, not the single module: each module whose key
    // is tavrinpro is marked, and no other.
    EXPECT_EQ(o["target"].toBool(), keyOfId[id] == "tavrinpro");
    EXPECT_FALSE(o["delivered"].toBool());
    // toInteger() gives 0 for a missing or non-numeric member, so this also catches a size that
    // was left out or written as text.
    EXPECT_GT(o["size"].toInteger(), 0);
    EXPECT_FALSE(o["name"].toString().isEmpty());
    EXPECT_FALSE(o["lastWriteTime"].toString().isEmpty());
    EXPECT_FALSE(o["productNames"].toString().isEmpty());
  }
}

// A list longer than the piece it is written in (64 KiB, about 220 modules)
// is still one whole JSON array with every module once.
TEST_F(VeskactlTest, ALongListIsWrittenWhole) {
  // The test uses the plain fixture and starts its own site, because it needs 260 modules instead
  // of the usual number.
  veska_test::LoopbackVendorSite vendor;
  ASSERT_TRUE(vendor.Start(root_.path(), 260)) << vendor.error;
  env_ = vendor.env;
  const Result r = Ctl({"search", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Guards the premise of the test: at about 300 bytes a module, 260 modules make some 77 KB, more
  // than one piece of 65536 bytes. If the entries became shorter, this would fail instead of the
  // test passing without crossing the boundary.
  ASSERT_GT(r.out.size(), 64u * 1024);
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &error);
  // A piece lost, cut or joined wrongly at the boundary usually breaks the syntax, and the error
  // text then says how.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  std::set<QString> ids;
  for (const auto& v : doc.array()) ids.insert(v.toObject()["id"].toString());
  EXPECT_EQ(doc.array().size(), static_cast<qsizetype>(vendor.site.modules.size()));
  // Together the two counts rule out repeats and losses: one module written twice gives 261
  // entries, and one written in place of another gives 260 entries but only 259 ids.
  EXPECT_EQ(ids.size(), vendor.site.modules.size());
}

// A typing error in a product key is caught against the key table of the
// last search: refused with the known keys named, stored only with --force.
TEST_F(VeskactlSearchTest, TargetsAddTakesOnlyKeysOfTheLastKeyTable) {
  // No search yet: nothing to check against, said so, stored.
  const Result unchecked = Ctl({"targets", "add", "tavrinpro"});
  EXPECT_EQ(unchecked.code, 0);
  EXPECT_NE(unchecked.err.find("the keys are not checked"), std::string::npos) << unchecked.err;

  // A search leaves its key table behind; from here on add has something to check against.
  ASSERT_EQ(Ctl({"search"}).code, 0);
  const Result typo = Ctl({"targets", "add", "tavrinpor", "tavrincommon"});
  EXPECT_EQ(typo.code, 2);
  EXPECT_EQ(typo.err,
            "veskactl targets add: \"tavrinpor\" is not a key of the last key table (known keys: tavrincommon, "
            "tavrinpro, veskaclient)\n"
            "veskactl targets add: nothing stored; --force stores unknown keys anyway\n");
  // tavrincommon was a valid key in the refused call, yet it is missing too: one unknown key
  // refuses the whole call. The tavrinpro listed is from the unchecked add at the start.
  EXPECT_EQ(Ctl({"targets", "list"}).out, "tavrinpro\n") << "nothing of a refused add is stored";

  const Result known = Ctl({"targets", "add", "veskaclient"});
  EXPECT_EQ(known.code, 0);
  EXPECT_EQ(known.err, "");
  const Result forced = Ctl({"targets", "add", "--force", "futureproduct"});
  EXPECT_EQ(forced.code, 0);
  // --force does not silence the check: the unknown key is still reported, but it is stored and
  // the exit code is 0.
  EXPECT_NE(forced.err.find("\"futureproduct\" is not a key of the last key table"), std::string::npos);
  EXPECT_NE(forced.err.find("stored anyway (--force)"), std::string::npos) << forced.err;
  EXPECT_EQ(Ctl({"targets", "list"}).out, "tavrinpro\nveskaclient\nfutureproduct\n");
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
    // A fault stays set on the gateway until it is cleared, so each case starts by removing the
    // one before it.
    ASSERT_TRUE(gateway_->ClearFaults());
    // The gateway itself answers the request for the key table with the given HTTP status. A 407,
    // the status with which a proxy asks for an account, can therefore be tested without any
    // proxy.
    ASSERT_TRUE(gateway_->SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", c.fault));
    const Result r = Ctl({"search"});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("veskactl: search: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failed search leaves stdout empty, so a script reading it never gets part of a list.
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
  // Ctl starts from the system environment, where an inherited no_proxy could exempt the loopback
  // address and send the search past the proxy. Both spellings are overridden, since either may be
  // set.
  env_["no_proxy"] = "";
  env_["NO_PROXY"] = "";

  const Result piped = Ctl({"search"});
  EXPECT_EQ(piped.code, 5) << piped.err;
  EXPECT_NE(piped.err.find("no terminal to ask on"), std::string::npos) << piped.err;
  // Without a terminal the tool must not even print the prompt, which nobody could answer.
  EXPECT_EQ(piped.err.find("Proxy password"), std::string::npos) << piped.err;

  // OnTerminal sends each answer only once its prompt has appeared. Its output mixes prompts,
  // echoed input, progress and JSON, so the checks below look for parts of it and do not parse it.
  const Result asked =
      OnTerminal("search --json", {{"Proxy user name", "proxyuser\n"}, {"Proxy password: ", "Pr0xyPass\n"}});
  EXPECT_EQ(asked.code, 0) << asked.out;
  EXPECT_NE(asked.out.find("proxyuser"), std::string::npos) << "the user name is echoed";
  // A terminal with echo on would write the typed password into this output, so its absence shows
  // that echo was off.
  EXPECT_EQ(asked.out.find("Pr0xyPass"), std::string::npos) << "the password is not: " << asked.out;
  EXPECT_NE(asked.out.find("\"key\""), std::string::npos) << asked.out;

  // The password is not kept, so the next search asks again, with the user
  // name filled in; a wrong account is asked again; end of input (Ctrl-D)
  // cancels with 5.
  const Result wrong = OnTerminal("search", {{"Proxy user name [proxyuser]: ", "\n"},
                                             {"Proxy password: ", "nope\n"},
                                             {"Proxy user name [proxyuser]: ", "\x04"}});
  // The empty line accepted the name in brackets, and the refused password brought the name prompt
  // back. OnTerminal looks for each prompt after the one before it, so the third answer waits for
  // that second showing. \x04 is end of input when it is typed at the start of a line.
  EXPECT_EQ(wrong.code, 5) << wrong.out;
  EXPECT_EQ(wrong.out.find("nope"), std::string::npos) << wrong.out;
}

// A machine without a desktop: a script stores the proxy account (the
// password on standard input, never an argument), and searches through the
// proxy use it without asking; erased, the proxy's question fails again.
// The account is the one the dialog stores: the tool's own reader finds it.
TEST_F(VeskactlSearchTest, ProxyAccountStoredByAScriptIsUsedWithoutAsking) {
  veska_test::TinyproxyProcess proxy(root_.path() / "tinyproxy", "proxyuser", "Pr0xyPass", {gateway_->port()});
  ASSERT_TRUE(proxy.Start());
  env_["https_proxy"] = proxy.Url();
  env_["no_proxy"] = "";
  env_["NO_PROXY"] = "";
  env_["VESKA_PROXY_RESOLVER"] = veska_test::ProxyResolverProgram();

  const Result argument = Ctl({"proxy-account", "set", "proxyuser", "Pr0xyPass"});
  EXPECT_EQ(argument.code, 2) << argument.err;
  // Ctl is given no input here and closes the child's standard input at once, so the tool reads an
  // empty password.
  EXPECT_EQ(Ctl({"proxy-account", "set", "proxyuser"}).code, 2) << "an empty input is no password";
  CProxyAuthManager none;
  // Neither refused call may leave an account behind, not even the user name alone.
  EXPECT_EQ(none.HasAccount(), 0);

  const Result set = Ctl({"proxy-account", "set", "proxyuser"}, "Pr0xyPass\n");
  ASSERT_EQ(set.code, 0) << set.err;
  // A new object for each check, so that what it returns comes from the store and not from an
  // earlier Load.
  CProxyAuthManager stored;
  ASSERT_EQ(stored.Load(), 0);
  std::wstring user, password;
  stored.GetUserName(user);
  stored.GetPassword(password);
  EXPECT_EQ(user, L"proxyuser");
  // The input ended with a newline, which must not become part of the password.
  EXPECT_EQ(password, L"Pr0xyPass");
  // The account is stored as one to be remembered. One typed during a search is not, which is why
  // the test before this one is asked for the password again.
  EXPECT_EQ(stored.GetRememberPassword(), 1);

  const Result search = Ctl({"search"});
  EXPECT_EQ(search.code, 0) << search.err;
  EXPECT_EQ(search.err.find("Proxy password"), std::string::npos) << search.err;

  // On a terminal the password is asked without echo.
  const Result typed = OnTerminal("proxy-account set otheruser", {{"Proxy password: ", "S3cond\n"}});
  EXPECT_EQ(typed.code, 0) << typed.out;
  EXPECT_EQ(typed.out.find("S3cond"), std::string::npos) << typed.out;
  CProxyAuthManager second;
  ASSERT_EQ(second.Load(), 0);
  second.GetPassword(password);
  // password still held the first account's value, so finding S3cond shows that the second set
  // replaced the stored account.
  EXPECT_EQ(password, L"S3cond");

  ASSERT_EQ(Ctl({"proxy-account", "clear"}).code, 0);
  CProxyAuthManager cleared;
  EXPECT_EQ(cleared.HasAccount(), 0);
  const Result refused = Ctl({"search"});
  // The same search that succeeded with the stored account fails with 5 once it is erased, so it
  // was that account, and nothing else in the environment, that had satisfied the proxy.
  EXPECT_EQ(refused.code, 5) << refused.err;
}

}  // namespace
