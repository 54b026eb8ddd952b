// Staged delivery as the administrator runs it: the real veskactl against
// the loopback gateway, three delivery folders (1 pilot, 2 and 3 broad; 3 on
// a real Samba share when the test runs as root), kept generations,
// promotion after the soak (set by the setting, never waited for),
// rollback, pins and the halt; a reader that never finds a table naming a
// module folder that is not whole, and promotions and rollbacks killed at
// random moments.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "manager/distribution/delivery_folder_verifier.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/profile.h"
#include "platform/strformat.h"
#include "support/loopback_vendor_site.h"
#include "support/network_shares.h"
#include "support/test_files.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Hex16;
using veskactl_test::ReadText;
using veskactl_test::Result;

QJsonObject Object(const std::string& json) { return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object(); }
QJsonArray Array(const std::string& json) { return QJsonDocument::fromJson(QByteArray::fromStdString(json)).array(); }

// The inode of every entry below dir (the table and the module folders'
// files): what "left as it was" means.
std::map<std::string, ino_t> Inodes(const fs::path& dir) {
  std::map<std::string, ino_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) == 0) out[fs::relative(e.path(), dir).string()] = st.st_ino;
  }
  return out;
}

// Whether folder's table names only module folders with exactly the cache's
// files; the differences otherwise. No table is whole too: a folder is
// served as a run serves it, the old table removed first and the new one
// renamed into place last.
std::string NotWhole(const fs::path& cache, const fs::path& folder) {
  const CDeliveryFolderVerifier verifier(platform::FromUtf8(cache.string()), L"");
  const std::vector<std::wstring> differences = verifier.Verify(platform::FromUtf8(folder.string()));
  if (differences.size() == 1 && differences[0] == L"DistributionInfo.tbl is missing") return {};
  std::string text;
  for (const auto& d : differences) text += platform::ToUtf8(d) + "\n";
  return text;
}

class VeskactlRingsTest : public veskactl_test::VeskactlTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path(), 6)) << vendor_.error;
    env_ = vendor_.env;
    one_ = root_.path() / "delivery" / "one";
    two_ = root_.path() / "delivery" / "two";
    three_ = root_.path() / "delivery" / "three";
    if (::geteuid() == 0) {
      smb_ = std::make_unique<veska_test::SambaShare>(root_.path() / "smb");
      if (smb_->Start()) {
        three_ = smb_->Mounted();
      } else {
        smb_.reset();
      }
    }
    for (const fs::path& f : {one_, two_, three_}) fs::create_directories(f);
    int n = 1;
    for (const fs::path& f : {one_, two_, three_})
      ASSERT_EQ(Ctl({"folders", "set", std::to_string(n++), f.string()}).code, 0);
  }
  std::string Id(int number) const { return Hex16(vendor_.site.modules.at(static_cast<std::size_t>(number - 1)).id); }
  fs::path Cache() const { return root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager/LocalCache"; }
  fs::path Settings() const {
    return root_.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager/VESKAManagerSettings.ini";
  }
  void SetRingSetting(const wchar_t* name, const wchar_t* value) {
    ASSERT_TRUE(WritePrivateProfileStringW(L"RINGS", name, value, platform::FromUtf8(Settings().string()).c_str()));
  }
  // Generation 1 in every folder (modules 2 and 3), folder 1 pilot, then
  // generation 2 (module 5 is new) delivered by a run.
  void TwoGenerations() {
    const Result first = Ctl({"distribute", Id(2), Id(3)});
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    gen1_ = ReadText(Cache() / "DistributionInfo.tbl");
    ASSERT_EQ(Ctl({"folders", "ring", "1", "pilot"}).code, 0);
    const Result second = Ctl({"distribute", Id(2), Id(3), Id(5)});
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    gen2_ = ReadText(Cache() / "DistributionInfo.tbl");
    ASSERT_NE(gen1_, gen2_);
  }

  // Runs veskactl args while a reader keeps reading folder; what the reader
  // saw that was not whole goes to *seen (empty when nothing).
  Result WhileReading(const fs::path& folder, const std::vector<std::string>& args, std::string* seen) {
    std::atomic<bool> stop{false};
    int reads = 0;
    seen->clear();
    std::thread reader([&] {
      while (!stop && seen->empty()) {
        *seen = NotWhole(Cache(), folder);
        ++reads;
      }
    });
    const Result r = Ctl(args);
    stop = true;
    reader.join();
    std::printf("%d reads of %s\n", reads, folder.c_str());
    return r;
  }

  veska_test::LoopbackVendorSite vendor_;
  std::unique_ptr<veska_test::SambaShare> smb_;
  fs::path one_, two_, three_;
  std::string gen1_, gen2_;
};

TEST_F(VeskactlRingsTest, APilotGetsTheNewSetFirstTheOthersAfterTheSoakAndARollbackPutsTheOldTableBack) {
  std::printf("folder 3: %s\n", smb_ ? "on a Samba share" : "local");
  const Result first = Ctl({"distribute", Id(2), Id(3)});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  gen1_ = ReadText(Cache() / "DistributionInfo.tbl");
  for (const fs::path& f : {one_, two_, three_}) EXPECT_EQ(ReadText(f / "DistributionInfo.tbl"), gen1_) << f;

  ASSERT_EQ(Ctl({"folders", "ring", "1", "pilot"}).code, 0);
  EXPECT_EQ(Ctl({"folders", "list"}).out,
            "1 " + one_.string() + " pilot\n2 " + two_.string() + " broad\n3 " + three_.string() + " broad\n");
  EXPECT_EQ(Array(Ctl({"folders", "list", "--json"}).out)[1].toObject()["ring"].toString(), "broad");

  const auto twoBefore = Inodes(two_);
  const auto threeBefore = Inodes(three_);
  const Result second = Ctl({"distribute", Id(2), Id(3), Id(5)});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  gen2_ = ReadText(Cache() / "DistributionInfo.tbl");
  ASSERT_NE(gen1_, gen2_);
  EXPECT_NE(second.out.find("配信:" + one_.string() + "\t成功しました。 (0)"), std::string::npos) << second.out;
  for (const fs::path& f : {two_, three_})
    EXPECT_NE(second.out.find("配信:" + f.string() + "\tパイロット配信先での確認期間が終わるまで、配信を待機しています。 (50)"),
              std::string::npos)
        << second.out;
  EXPECT_EQ(ReadText(one_ / "DistributionInfo.tbl"), gen2_);
  EXPECT_EQ(Inodes(two_), twoBefore);
  EXPECT_EQ(Inodes(three_), threeBefore);

  // History: both generations, with their modules and the folders holding them.
  const QJsonArray history = Array(Ctl({"history", "--json"}).out);
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].toObject()["folders"].toArray().size(), 2);
  EXPECT_EQ(history[1].toObject()["folders"].toArray()[0].toObject()["number"].toInt(), 1);
  const QJsonArray modules = history[1].toObject()["modules"].toArray();
  bool named = false;
  for (const auto& m : modules) {
    const QJsonObject o = m.toObject();
    if (o["id"].toString().toStdString() != Id(5)) continue;
    named = true;
    EXPECT_EQ(o["key"].toString(), "tavrinpro");
    EXPECT_EQ(o["version"].toString(), "1.0.5.0");
  }
  EXPECT_TRUE(named);

  // Before the soak: nothing, and when it is due.
  const Result early = Ctl({"promote"});
  EXPECT_EQ(early.code, 0) << early.err;
  EXPECT_EQ(early.out.rfind("nothing promoted: generation 2 is due for the broad folders at ", 0), 0u) << early.out;
  EXPECT_EQ(Inodes(two_), twoBefore);
  QJsonObject status = Object(Ctl({"status", "--json"}).out);
  EXPECT_EQ(status["newestGeneration"].toInt(), 2);
  EXPECT_FALSE(status["halted"].toBool());
  EXPECT_TRUE(status["nextPromotion"].isString());
  QJsonArray folders = status["folders"].toArray();
  EXPECT_EQ(folders[0].toObject()["ring"].toString(), "pilot");
  EXPECT_EQ(folders[0].toObject()["generation"].toInt(), 2);
  EXPECT_EQ(folders[1].toObject()["generation"].toInt(), 1);
  EXPECT_TRUE(folders[1].toObject()["since"].isString());

  // After it (the setting, not a wait), while a reader keeps reading folder 2.
  SetRingSetting(L"SoakHours", L"0");
  std::string seen;
  const Result promoted = WhileReading(two_, {"promote"}, &seen);
  EXPECT_EQ(seen, "");
  ASSERT_EQ(promoted.code, 0) << promoted.out << promoted.err;
  for (const fs::path& f : {two_, three_}) EXPECT_EQ(ReadText(f / "DistributionInfo.tbl"), gen2_) << f;
  EXPECT_EQ(Ctl({"verify"}).code, 0);
  EXPECT_EQ(Ctl({"promote"}).out, "nothing to promote: every broad folder holds generation 2\n");
  // promote leaves the metrics where it is told, as distribute and status do.
  const fs::path metrics = root_.path() / "veska.prom";
  EXPECT_EQ(Ctl({"promote", "--metrics-file", metrics.string()}).code, 0);
  EXPECT_NE(ReadText(metrics).find("veska_folder_in_sync{folder=\"2\""), std::string::npos) << ReadText(metrics);

  // Rollback of folder 1: generation 1's table byte for byte, pinned; a run leaves it.
  const Result back = WhileReading(one_, {"rollback", "1"}, &seen);
  EXPECT_EQ(seen, "");
  ASSERT_EQ(back.code, 0) << back.out << back.err;
  EXPECT_EQ(ReadText(one_ / "DistributionInfo.tbl"), gen1_);
  EXPECT_EQ(Ctl({"verify", one_.string()}).code, 0);
  status = Object(Ctl({"status", "--json"}).out);
  folders = status["folders"].toArray();
  EXPECT_TRUE(folders[0].toObject()["pinned"].toBool());
  EXPECT_EQ(folders[0].toObject()["generation"].toInt(), 1);
  const Result pinnedRun = Ctl({"distribute", Id(2), Id(3), Id(5)});
  EXPECT_EQ(pinnedRun.code, 0) << pinnedRun.out << pinnedRun.err;
  EXPECT_NE(pinnedRun.out.find("(51)"), std::string::npos) << pinnedRun.out;
  EXPECT_EQ(ReadText(one_ / "DistributionInfo.tbl"), gen1_);
  EXPECT_EQ(Ctl({"unpin", "1"}).code, 0);
  EXPECT_EQ(Ctl({"distribute", Id(2), Id(3), Id(5)}).code, 0);
  EXPECT_EQ(ReadText(one_ / "DistributionInfo.tbl"), gen2_);

  // Generation 3 leaves module 3 out; prune keeps it (generations 1 and 2
  // name it) in the cache and in folder 1.
  ASSERT_EQ(Ctl({"distribute", Id(2), Id(5)}).code, 0);
  EXPECT_EQ(ReadText(one_ / "DistributionInfo.tbl").find(Id(3)), std::string::npos);
  EXPECT_EQ(Ctl({"prune"}).code, 0);
  for (const fs::path& f : {Cache(), one_}) EXPECT_TRUE(fs::is_directory(f / Id(3))) << f;
}

TEST_F(VeskactlRingsTest, AHaltStopsEveryDeliveryUntilResumed) {
  ASSERT_EQ(Ctl({"distribute", Id(2), Id(3)}).code, 0);
  const auto before = Inodes(one_);
  const Result halt = Ctl({"halt"});
  ASSERT_EQ(halt.code, 0) << halt.err;
  EXPECT_EQ(halt.out.rfind("halted since ", 0), 0u) << halt.out;

  const Result refused = Ctl({"distribute", Id(2), Id(3), Id(5)});
  EXPECT_EQ(refused.code, 40);
  EXPECT_EQ(refused.err, "veskactl: distribute: deliveries are halted (veskactl resume lifts the halt)\n");
  const Result timer = Ctl({"distribute", "--if-changed", Id(2), Id(3), Id(5)});
  EXPECT_EQ(timer.code, 0);
  EXPECT_EQ(timer.out, "halted\n");
  EXPECT_EQ(Ctl({"promote", "--now"}).code, 40);
  EXPECT_EQ(Inodes(one_), before);
  EXPECT_TRUE(Object(Ctl({"status", "--json"}).out)["halted"].toBool());

  EXPECT_EQ(Ctl({"resume"}).out, "resumed\n");
  EXPECT_EQ(Ctl({"distribute", "--if-changed", Id(2), Id(3), Id(5)}).code, 0);
  EXPECT_NE(ReadText(one_ / "DistributionInfo.tbl").find(Id(5)), std::string::npos);
  EXPECT_EQ(Ctl({"resume"}).out, "not halted\n");
}

TEST_F(VeskactlRingsTest, HaltWithRollbackPutsTheSetBeforeTheNewestBackEverywhere) {
  ASSERT_NO_FATAL_FAILURE(TwoGenerations());
  const Result halt = Ctl({"halt", "--rollback"});
  ASSERT_EQ(halt.code, 0) << halt.out << halt.err;
  for (const fs::path& f : {one_, two_, three_}) EXPECT_EQ(ReadText(f / "DistributionInfo.tbl"), gen1_) << f;
  EXPECT_EQ(Ctl({"verify"}).code, 0);
}

// Bad input names what is wrong and what exists, exits 2 and changes nothing.
TEST_F(VeskactlRingsTest, BadInputChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(TwoGenerations());
  const std::string settings = ReadText(Settings());
  const auto inodes = Inodes(one_);
  const struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"folders", "ring", "4", "pilot"}, "veskactl folders ring: no delivery folder 4 (folders 1 to 5; set now: 1, 2, 3)\n"},
      {{"folders", "ring", "0", "broad"}, "veskactl folders ring: no delivery folder 0 (folders 1 to 5; set now: 1, 2, 3)\n"},
      {{"rollback", "--to", "7"}, "veskactl rollback: generation 7 is not kept (kept: 1, 2)\n"},
      {{"rollback", "--to", "x"}, "veskactl rollback: no generation x (kept: 1, 2)\n"},
      {{"rollback", "6"}, "veskactl rollback: no delivery folder 6 (folders 1 to 5; set now: 1, 2, 3)\n"},
      {{"unpin", "2"}, "veskactl unpin: folder 2 is not pinned (pinned: none)\n"},
      {{"unpin", "5"}, "veskactl unpin: no delivery folder 5 (folders 1 to 5; set now: 1, 2, 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result r = Ctl(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(ReadText(Settings()), settings);
  EXPECT_EQ(Inodes(one_), inodes);
}

// A kept generation whose module folder in the cache was altered is refused
// before any folder is touched, naming the module.
TEST_F(VeskactlRingsTest, ARollbackRefusesAGenerationWhoseCachedModuleWasAltered) {
  ASSERT_NO_FATAL_FAILURE(TwoGenerations());
  const auto inodes = Inodes(one_);
  std::string file;
  for (const auto& e : fs::directory_iterator(Cache() / Id(3))) file = e.path().string();
  ASSERT_FALSE(file.empty());
  std::ofstream(file, std::ios::app) << "changed";
  const Result r = Ctl({"rollback", "--to", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("module " + Id(3) + " (altered in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no folder was touched"), std::string::npos) << r.err;
  EXPECT_EQ(Inodes(one_), inodes);
}

// promote and rollback killed at random moments (seed printed; rounds from
// VESKA_KILL_ROUNDS, default a sample of 4; seed from VESKA_KILL_SEED): after
// every kill each folder's table names only whole module folders, and the
// next rollback completes.
TEST_F(VeskactlRingsTest, AKilledPromotionOrRollbackNeverLeavesATableNamingAnIncompleteFolder) {
  ASSERT_NO_FATAL_FAILURE(TwoGenerations());
  SetRingSetting(L"SoakHours", L"0");
  const veskactl_test::KillRounds plan(4);
  const int rounds = plan.rounds;
  const unsigned seed = plan.seed;
  // How long a whole rollback takes: the kills fall within it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Ctl({"rollback", "--to", "1", "2", "3"}).code, 0);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> when(0, runTime.count());
  for (int round = 0; round < rounds; ++round) {
    const bool promote = round % 2 == 0;  // the broad folders are at generation 1 before a promotion
    if (promote) Ctl({"unpin", "2", "3"});  // pinned by the round before (or not)
    ASSERT_TRUE(KillCtlAfter(promote ? QStringList{"promote", "--now"} : QStringList{"rollback", "--to", "1", "2", "3"},
                             std::chrono::microseconds(when(gen))));
    for (const fs::path& f : {two_, three_})
      ASSERT_EQ(NotWhole(Cache(), f), "") << "seed " << seed << " round " << round << " " << f;
  }
  const Result last = Ctl({"rollback", "--to", "1", "2", "3"});
  ASSERT_EQ(last.code, 0) << last.out << last.err;
  for (const fs::path& f : {two_, three_}) EXPECT_EQ(ReadText(f / "DistributionInfo.tbl"), gen1_) << f;
  EXPECT_EQ(Ctl({"verify"}).code, 0);
}

}  // namespace
