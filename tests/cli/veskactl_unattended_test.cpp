// Unattended operation through the real veskactl against the loopback
// gateway: distribute --if-changed leaves up-to-date folders untouched,
// status reports where things stand as JSON, prune removes only the module
// folders that no table names.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/self_update_exit_codes.h"
#include "common/self_update_refusal.h"
#include "support/loopback_vendor_site.h"
#include "support/test_files.h"
#include "tools/fixtures/fixtures.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;

std::string Id(int module) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", 0x0001000000000000ull + static_cast<unsigned long long>(module));
  return text;
}

// Every entry below dir (dir itself included) with its inode and change
// and modification times: what a run that writes nothing leaves as it was.
using Stamp = std::tuple<ino_t, long long, long long>;
std::map<std::string, Stamp> Stamps(const fs::path& dir) {
  std::map<std::string, Stamp> out;
  auto add = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    out[p.string()] = {st.st_ino, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec,
                       st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec};
  };
  add(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) add(e.path());
  return out;
}

QJsonObject ParseObject(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return doc.object();
}

std::vector<std::string> Strings(const QJsonValue& v) {
  std::vector<std::string> out;
  for (const QJsonValue& s : v.toArray()) out.push_back(s.toString().toStdString());
  return out;
}

class VeskactlUnattendedTest : public veskactl_test::VeskactlTest {
 protected:
  // The site: 1 veskaclient, 2 tavrinpro, 3 tavrincommon.
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path(), 3)) << vendor_.error;
    env_ = vendor_.env;
    ASSERT_EQ(Ctl({"targets", "add", "tavrinpro", "tavrincommon"}).code, 0);
  }
  fs::path Cache() const { return root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager/LocalCache"; }
  void SetFolders(const std::vector<fs::path>& folders) {
    for (std::size_t i = 0; i < folders.size(); ++i)
      ASSERT_EQ(Ctl({"folders", "set", std::to_string(i + 1), folders[i].string()}).code, 0);
  }
  // The gateway now offers modules 4 (veskaclient), 5 (tavrinpro) and 6
  // (tavrincommon) besides the first three.
  void PublishThreeMore() {
    veska_fixtures::Site bigger;
    std::string error;
    const fs::path made = root_.path() / "bigger-site";
    ASSERT_TRUE(veska_fixtures::MakeVendorSite(made.string(), vendor_.pki, 6, &bigger, &error)) << error;
    fs::copy(made / "download", fs::path(vendor_.site.dir) / "download",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  veska_test::LoopbackVendorSite vendor_;
};

// A second --if-changed run writes nothing anywhere and says so; a module
// that appears on the gateway makes the next one deliver it.
TEST_F(VeskactlUnattendedTest, IfChangedTouchesNothingUntilTheGatewayOffersMore) {
  const fs::path one = root_.path() / "delivery/one", two = root_.path() / "delivery/two";
  fs::create_directories(root_.path() / "delivery");
  SetFolders({one, two});

  const Result first = Ctl({"distribute", "--if-changed"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_EQ(first.out.find("up to date"), std::string::npos) << first.out;
  // A delivery folder also gets the settings file the clients read; the cache does not.
  for (const fs::path& f : {one, two})
    EXPECT_EQ(veska_test::EntryNames(f),
              (std::set<std::string>{Id(1), Id(2), Id(3), "DistributionInfo.tbl", "VESKACommonSettings.ini"}))
        << f;
  EXPECT_EQ(veska_test::EntryNames(Cache()), (std::set<std::string>{Id(1), Id(2), Id(3), "DistributionInfo.tbl"}));

  const auto before = std::make_tuple(Stamps(one), Stamps(two), Stamps(Cache()));
  const Result second = Ctl({"distribute", "--if-changed"});
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(second.out, "up to date\n");
  EXPECT_EQ(std::make_tuple(Stamps(one), Stamps(two), Stamps(Cache())), before) << "the second run wrote something";

  // A folder that lost a file of a module is no longer up to date.
  fs::remove(two / Id(2) / "readme.txt");
  const Result repair = Ctl({"distribute", "--if-changed"});
  EXPECT_EQ(repair.code, 0) << repair.out << repair.err;
  EXPECT_EQ(repair.out.find("up to date"), std::string::npos) << repair.out;
  EXPECT_TRUE(fs::exists(two / Id(2) / "readme.txt"));

  // A file rewritten with its old size (one byte other): the names and sizes
  // are the cache's, but the folder's delivery record shows the new time.
  const fs::path rewritten = one / Id(3) / "readme.txt";
  std::string bytes = veska_test::ReadBytes(rewritten);
  ASSERT_FALSE(bytes.empty());
  const std::string delivered = bytes;
  bytes[0] ^= 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a new time even where times are coarse
  ASSERT_TRUE(veska_test::WriteBytes(rewritten, bytes));
  const Result rewrite = Ctl({"distribute", "--if-changed"});
  EXPECT_EQ(rewrite.code, 0) << rewrite.out << rewrite.err;
  EXPECT_EQ(rewrite.out.find("up to date"), std::string::npos) << rewrite.out;
  EXPECT_EQ(veska_test::ReadBytes(rewritten), delivered);

  PublishThreeMore();
  const Result third = Ctl({"distribute", "--if-changed"});
  EXPECT_EQ(third.code, 0) << third.out << third.err;
  EXPECT_EQ(third.out.find("up to date"), std::string::npos) << third.out;
  const std::string table = veska_test::ReadBytes(one / "DistributionInfo.tbl");
  for (int m : {5, 6}) {
    EXPECT_NE(table.find("<id>" + Id(m) + "</id>"), std::string::npos) << m;
    EXPECT_EQ(veska_test::FileTree(one / Id(m)).size(), 2u) << m;
    EXPECT_EQ(veska_test::FileTree(two / Id(m)), veska_test::FileTree(Cache() / Id(m))) << m;
  }
  EXPECT_EQ(Ctl({"distribute", "--if-changed"}).out, "up to date\n");
}

// --if-changed fails as distribute does: a search that cannot reach the
// gateway ends with its code, and nothing is written.
TEST_F(VeskactlUnattendedTest, IfChangedEndsWithTheSearchFailure) {
  const fs::path one = root_.path() / "delivery/one";
  SetFolders({one});
  ASSERT_TRUE(vendor_.gateway->SetFault("*", "status", "503"));
  const Result r = Ctl({"distribute", "--if-changed"});
  EXPECT_NE(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("up to date"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(one));
}

// A module whose connection drops in the middle of its package is
// completed with a range request, checked and delivered like the others.
TEST_F(VeskactlUnattendedTest, ADroppedModuleDownloadResumesAndIsDelivered) {
  const fs::path one = root_.path() / "delivery/one";
  fs::create_directories(root_.path() / "delivery");
  SetFolders({one});
  const veska_fixtures::SiteModule& module = vendor_.site.modules.at(1);
  const auto size = fs::file_size(module.path);
  ASSERT_TRUE(vendor_.gateway->SetFault(module.url, "drop", std::to_string(size / 2), 1));
  const Result run = Ctl({"distribute"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(vendor_.gateway->Hits(module.url), 2);
  EXPECT_EQ(vendor_.gateway->Ranges(module.url), 1);
  EXPECT_EQ(veska_test::FileTree(one / Id(2)), veska_test::FileTree(Cache() / Id(2)));
  EXPECT_EQ(veska_test::FileTree(one / Id(2)).size(), 2u);
}

// status --json before and after a distribution, with one folder that
// cannot be reached.
TEST_F(VeskactlUnattendedTest, StatusSaysWhereThingsStand) {
  const fs::path one = root_.path() / "delivery/one";
  const fs::path blocked = root_.path() / "a-file";  // a folder below a file is never reachable
  fs::create_directories(root_.path() / "delivery");
  ASSERT_TRUE(veska_test::WriteBytes(blocked, "x"));
  SetFolders({one, blocked / "two"});

  const Result before = Ctl({"status", "--json"});
  EXPECT_EQ(before.code, 1) << before.out << before.err;
  QJsonObject s = ParseObject(before.out);
  EXPECT_TRUE(s["lastSearch"].isNull());
  EXPECT_TRUE(s["nextCheck"].isNull());
  EXPECT_EQ(Strings(s["targets"]), (std::vector<std::string>{"tavrinpro", "tavrincommon"}));
  EXPECT_FALSE(s["cache"].toObject()["tablePresent"].toBool());
  EXPECT_FALSE(s["allMatch"].toBool());
  ASSERT_EQ(s["folders"].toArray().size(), 2);
  for (const QJsonValue& v : s["folders"].toArray()) {
    const QJsonObject f = v.toObject();
    EXPECT_FALSE(f["reachable"].toBool());
    EXPECT_FALSE(f["matchesCache"].toBool());
    EXPECT_TRUE(f["lastDistribution"].isNull());
  }

  const Result run = Ctl({"distribute"});
  EXPECT_EQ(run.code, 15) << run.out << run.err;  // the folder below a file
  const Result after = Ctl({"status", "--json"});
  EXPECT_EQ(after.code, 1) << after.out;
  s = ParseObject(after.out);
  EXPECT_EQ(s["lastSearch"].toObject()["result"].toInt(-1), 0);
  EXPECT_TRUE(s["lastSearch"].toObject()["time"].toString().endsWith('Z')) << after.out;
  EXPECT_EQ(Strings(s["cache"].toObject()["modules"]), (std::vector<std::string>{Id(1), Id(2), Id(3)}));
  EXPECT_EQ(Strings(s["cache"].toObject()["moduleFolders"]), (std::vector<std::string>{Id(1), Id(2), Id(3)}));
  const QJsonObject first = s["folders"].toArray()[0].toObject();
  EXPECT_EQ(first["number"].toInt(), 1);
  EXPECT_EQ(first["path"].toString().toStdString(), one.string());
  EXPECT_TRUE(first["reachable"].toBool());
  EXPECT_TRUE(first["tablePresent"].toBool());
  EXPECT_TRUE(first["tableReads"].toBool());
  EXPECT_EQ(Strings(first["modules"]), (std::vector<std::string>{Id(1), Id(2), Id(3)}));
  EXPECT_TRUE(Strings(first["mismatchedModules"]).empty());
  EXPECT_TRUE(first["matchesCache"].toBool());
  EXPECT_EQ(first["lastDistribution"].toObject()["result"].toInt(-1), 0);
  const QJsonObject second = s["folders"].toArray()[1].toObject();
  EXPECT_FALSE(second["reachable"].toBool());
  EXPECT_FALSE(second["matchesCache"].toBool());
  EXPECT_EQ(second["lastDistribution"].toObject()["result"].toInt(-1), 15);

  // A module folder that lost a file no longer matches; one folder that
  // matches alone is all well.
  fs::remove(one / Id(3) / "readme.txt");
  s = ParseObject(Ctl({"status", "--json"}).out);
  EXPECT_EQ(Strings(s["folders"].toArray()[0].toObject()["mismatchedModules"]), (std::vector<std::string>{Id(3)}));
  ASSERT_EQ(Ctl({"folders", "clear", "2"}).code, 0);
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const Result well = Ctl({"status", "--json"});
  EXPECT_EQ(well.code, 0) << well.out;
  EXPECT_TRUE(ParseObject(well.out)["allMatch"].toBool());
  const Result text = Ctl({"status"});
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("folder 1 " + one.string() + ": matches the local cache"), std::string::npos) << text.out;
}

// prune removes the module folder that no table names, in the delivery
// folder and in the cache, and nothing beside it: not a file, not a link,
// not what the link points to, not a folder without a table.
TEST_F(VeskactlUnattendedTest, PruneRemovesOnlyStaleModuleFolders) {
  const fs::path one = root_.path() / "delivery/one";
  fs::create_directories(root_.path() / "delivery");
  SetFolders({one});
  ASSERT_EQ(Ctl({"distribute"}).code, 0);

  const std::string stale = "00010000000000ff", file = "00010000000000fe", link = "00010000000000fd";
  const fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(veska_test::WriteBytes(outside / "keep.txt", "keep"));
  for (const fs::path& f : {one, Cache()}) {
    fs::create_directories(f / stale / "sub");
    ASSERT_TRUE(veska_test::WriteBytes(f / stale / "sub" / "Setup.exe", "old"));
    ASSERT_TRUE(veska_test::WriteBytes(f / file, "a file"));
    fs::create_directory_symlink(outside, f / link);
  }
  const fs::path untabled = root_.path() / "untabled";
  fs::create_directories(untabled / stale);
  const auto entries = [&](const fs::path& f) { return veska_test::EntryNames(f); };
  const std::set<std::string> kept = {Id(1), Id(2), Id(3), "DistributionInfo.tbl", file, link};
  std::set<std::string> all = kept;
  all.insert(stale);
  // The delivery folder also holds the settings file the run placed there.
  std::set<std::string> keptInFolder = kept, allInFolder = all;
  keptInFolder.insert("VESKACommonSettings.ini");
  allInFolder.insert("VESKACommonSettings.ini");

  const Result dry = Ctl({"prune", "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.out, "would remove " + (one / stale).string() + "\nwould remove " + (Cache() / stale).string() + "\n");
  EXPECT_EQ(entries(one), allInFolder);
  EXPECT_EQ(entries(Cache()), all);

  const Result run = Ctl({"prune"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "removed " + (one / stale).string() + "\nremoved " + (Cache() / stale).string() + "\n");
  EXPECT_EQ(entries(one), keptInFolder);
  EXPECT_EQ(entries(Cache()), kept);
  EXPECT_EQ(veska_test::ReadBytes(outside / "keep.txt"), "keep");
  EXPECT_EQ(Ctl({"verify"}).code, 0);  // the module folders the table names are intact
  EXPECT_EQ(Ctl({"status"}).code, 0);

  // A folder without a table is left alone.
  const Result alone = Ctl({"prune", untabled.string()});
  EXPECT_EQ(alone.code, 1);
  EXPECT_NE(alone.err.find("left alone"), std::string::npos) << alone.err;
  EXPECT_TRUE(fs::is_directory(untabled / stale));
}

}  // namespace

namespace {

// status shows the self-update that the updater refused last, and which
// check refused it; none while there is no such record.
TEST_F(VeskactlUnattendedTest, StatusShowsTheRefusedSelfUpdate) {
  EXPECT_TRUE(ParseObject(Ctl({"status", "--json"}).out).value("refusedSelfUpdate").isNull());
  EXPECT_NE(Ctl({"status"}).out.find("refused self-update: none\n"), std::string::npos);

  CSelfUpdateRefusal refusal;
  refusal.idText = L"0002000000000001";
  refusal.updateInfoDigest = std::wstring(64, L'a');
  refusal.reason = kSelfUpdateExitNotOffered;
  refusal.time = L"2026/01/02 03:04:05";
  ASSERT_EQ(refusal.Write(), ERROR_SUCCESS);  // this process's VESKA_ROOT is the child's
  const QJsonObject shown = ParseObject(Ctl({"status", "--json"}).out).value("refusedSelfUpdate").toObject();
  EXPECT_EQ(shown.value("id").toString().toStdString(), "0002000000000001");
  EXPECT_EQ(shown.value("exitCode").toInt(), 0x40);
  EXPECT_EQ(shown.value("time").toString().toStdString(), "2026/01/02 03:04:05");
  EXPECT_NE(shown.value("reason").toString().toStdString().find("not newer than the installed version"),
            std::string::npos);
  EXPECT_NE(Ctl({"status"}).out.find("refused self-update: 0002000000000001 at 2026/01/02 03:04:05: the package is "
                                     "not the update"),
            std::string::npos);
}

}  // namespace
