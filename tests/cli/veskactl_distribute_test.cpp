// veskactl distribute and verify as the administrator runs them: the real
// binary against the loopback gateway with signed module packages, real
// delivery folders (one that cannot be written), and the program killed at
// random moments.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>

#include "common/base/registry_keys.h"
#include "common/mutex_lock.h"
#include "manager/distribution/delivery_folder_verifier.h"
#include "platform/codepage.h"
#include "platform/delivery_record.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/delivery_folders.h"
#include "support/loopback_vendor_site.h"
#include "support/needs_root.h"
#include "support/network_shares.h"
#include "support/program_process.h"
#include "support/test_files.h"
#include "tools/fixtures/fixtures.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veska_test::DeliveryValues;
using veskactl_test::Hex16;
using veskactl_test::ReadText;
using veskactl_test::Result;

std::map<std::string, std::string> Tree(const fs::path& dir) { return veska_test::FileTree(dir); }
std::set<std::string> Entries(const fs::path& dir) { return veska_test::EntryNames(dir); }

class VeskactlDistributeTest : public veskactl_test::VeskactlTest {
 protected:
  // The site: 1 veskaclient, 2 tavrinpro, 3 tavrincommon, 4 veskaclient,
  // 5 tavrinpro, 6 tavrincommon; module i was last written 2024.i.i 9:05.
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path(), 6)) << vendor_.error;
    env_ = vendor_.env;
    ASSERT_EQ(Ctl({"targets", "add", "tavrinpro", "tavrincommon"}).code, 0);
  }
  const veska_fixtures::SiteModule& Module(int number) const {
    return vendor_.site.modules.at(static_cast<std::size_t>(number - 1));
  }
  fs::path ManagerData() const { return root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager"; }
  fs::path Cache() const { return ManagerData() / "LocalCache"; }
  // Sets FOLDER1... to folders.
  void SetFolders(const std::vector<fs::path>& folders) {
    for (std::size_t i = 0; i < folders.size(); ++i)
      ASSERT_EQ(Ctl({"folders", "set", std::to_string(i + 1), folders[i].string()}).code, 0);
  }
  // What a distribution table says of site module i, in the ANSI code page.
  std::string TableEntry(int i) const {
    const std::wstring n = std::to_wstring(i);
    return platform::WideToAnsi(platform::Format(
        L"\t<NorrelModule type=\"module\">\r\n\t\t<id>%s</id>\r\n\t\t<updateInfoKey>%s</updateInfoKey>\r\n"
        L"\t\t<name>テスト更新モジュール %s</name>\r\n\t\t<lastWriteTime>2024.%02d.%02d 09:05</lastWriteTime>\r\n"
        L"\t\t<target type=\"file\" folder=\"Corvane\\TAVRIN\" name=\"tavrin%s.dll\" version=\"1.0.%s.0\" "
        L"timestamp=\"2024.04.01 09:05\" ></target>\r\n\t</NorrelModule>\r\n",
        platform::FromUtf8(Hex16(Module(i).id)), platform::FromUtf8(Module(i).key), n, i, i, n, n));
  }

  // Replaces module i's package by a program signed by another organisation.
  void SignedByAnotherPublisher(int i) {
    const std::string unsignedPe = (root_.path() / "foreign.unsigned").string();
    std::string error;
    ASSERT_TRUE(veska_fixtures::WriteFile(unsignedPe, veska_fixtures::BuildPe({})));
    ASSERT_TRUE(veska_fixtures::SignFile(vendor_.pki.otherOrg, unsignedPe, Module(i).path + ".new", &error)) << error;
    fs::rename(Module(i).path + ".new", Module(i).path);
  }

  // The module folders of folder that its delivery record says are unchanged
  // against the cache copy reference (whatever their owners).
  std::vector<std::string> RecordedUnchanged(const fs::path& folder, const fs::path& reference) const {
    std::vector<std::string> out;
    platform::CDeliveryFolder opened, cache;
    if (opened.Open(platform::FromUtf8(folder.string())) != ERROR_SUCCESS ||
        cache.Open(platform::FromUtf8(reference.string())) != ERROR_SUCCESS)
      return out;
    platform::CDeliveryRecord record;
    platform::CDeliveryRecord::Load(platform::FromUtf8(Records().string()), opened.Path(),
                                    platform::StatTrustOf(opened), &record);
    for (const auto& [id, entries] : record.Modules())
      if (record.Unchanged(opened, cache, id, /*ownersMatter=*/false)) out.push_back(platform::ToUtf8(id));
    return out;
  }
  fs::path Records() const { return ManagerData() / "DeliveryRecords"; }

  // The kill rounds below, into folders; before each round, disturb (when
  // given) changes what the folders hold.
  void KillAtRandomMoments(const std::vector<fs::path>& folders,
                           const std::function<void(const fs::path&)>& disturb = {});

  veska_test::LoopbackVendorSite vendor_;
};

// The whole run through the program: a module of another publisher, one
// whose download drops, the client tool's module, three folders of which
// one cannot be written.
TEST_F(VeskactlDistributeTest, ServesTheWritableFoldersAndEndsWithTheFirstFailingStep) {
  SignedByAnotherPublisher(3);
  ASSERT_TRUE(vendor_.gateway->SetFault(Module(5).url, "drop"));
  const fs::path delivery = root_.path() / "delivery";
  const fs::path one = delivery / "one", locked = delivery / "locked", three = delivery / "three";
  fs::create_directories(delivery);
  veska_test::ReadOnlyFolder unwritable(locked);
  ASSERT_TRUE(unwritable.ok());
  SetFolders({one, locked, three});
  // The copy into the locked folder fails, and the line says what the
  // system said and where.
  const Result method = Ctl({"method", "set", "0"});
  EXPECT_EQ(method.code, 17);
  const std::string refused = ::geteuid() == 0 ? "read-only file system" : "permission denied";
  EXPECT_NE(method.out.find(locked.string() + ": a file copy failed (17): " + refused + ": " + locked.string() +
                            "/VESKACommonSettings.ini\n"),
            std::string::npos)
      << method.out;

  const Result run = Ctl({"distribute"});
  // Target-list order: newest first (6, 5, 3, 2); the first failure is the
  // dropped download of module 5.
  EXPECT_EQ(run.code, 6) << run.out << run.err;
  const std::vector<std::string> rows = {
      "[1/8] ダウンロード：テスト更新モジュール 6\t成功しました。 (0)",
      "[2/8] ダウンロード：テスト更新モジュール 5\tダウンロードに失敗しました。 (6)",
      "[3/8] ダウンロード：テスト更新モジュール 3\tファイルの署名が不正です。 (35)",
      "[4/8] ダウンロード：テスト更新モジュール 2\t成功しました。 (0)",
      "[5/8] アップデート情報の作成\t成功しました。 (0)",
      "[6/8] 配信:" + one.string() + "\t成功しました。 (0)",
      "[7/8] 配信:" + locked.string() + "\t転送先のフォルダ－作成に失敗しました。 (15)",
      "[8/8] 配信:" + three.string() + "\t成功しました。 (0)",
  };
  // A failed step's row goes on with the system's or libcurl's words and
  // what they concern.
  const std::map<std::size_t, std::string> causes = {
      {1, ": 127.0.0.1:" + std::to_string(vendor_.gateway->port()) + ": "},
      {6, ": " + refused + ": " + locked.string() + "/"},
  };
  std::vector<std::string> lines;
  for (std::size_t from = 0, end; (end = run.out.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(run.out.substr(from, end - from));
  ASSERT_EQ(lines.size(), rows.size()) << run.out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto cause = causes.find(i);
    if (cause == causes.end()) {
      EXPECT_EQ(lines[i], rows[i]);
    } else {
      EXPECT_EQ(lines[i].rfind(rows[i] + cause->second, 0), 0u) << lines[i];
    }
  }
  EXPECT_NE(run.err.find("no terminal to ask on: answered as skip"), std::string::npos) << run.err;

  // The table: the client tool's module first, then oldest first; byte for
  // byte the same in the cache and in every folder served.
  const std::string table = "<tavrinOnlineUpdate>\r\n" + TableEntry(1) + TableEntry(2) + TableEntry(6) +
                            "</tavrinOnlineUpdate>\r\n";
  EXPECT_EQ(ReadText(Cache() / "DistributionInfo.tbl"), table);
  const std::set<std::string> served = {Hex16(Module(1).id), Hex16(Module(2).id), Hex16(Module(6).id)};
  for (const fs::path& folder : {one, three}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(ReadText(folder / "DistributionInfo.tbl"), table);
    std::set<std::string> expected = served;
    expected.insert({"DistributionInfo.tbl", "VESKACommonSettings.ini"});
    EXPECT_EQ(Entries(folder), expected);
    for (const std::string& id : served) {
      const auto cached = Tree(Cache() / id);
      EXPECT_EQ(cached.size(), 2u) << id;  // Setup.exe and readme.txt
      EXPECT_EQ(Tree(folder / id), cached) << id;
    }
  }
  EXPECT_TRUE(Entries(locked).empty());
  EXPECT_EQ(Entries(Cache()), (std::set<std::string>{Hex16(Module(1).id), Hex16(Module(2).id), Hex16(Module(6).id),
                                                     "DistributionInfo.tbl"}));
  // Obtained modules are recorded, the client tool's is not.
  EXPECT_EQ(DeliveryValues(), (std::set<std::wstring>{platform::Format(L"%016I64X", Module(2).id),
                                                      platform::Format(L"%016I64X", Module(6).id)}));
  for (const fs::path& emptied :
       {ManagerData() / "Downloaded Files", ManagerData() / "Downloaded Infos",
        root_.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager/Downloaded Files"}) {
    EXPECT_TRUE(Entries(emptied).empty()) << emptied;
  }

  // verify: the served folders are as the cache says; the locked one is not.
  const Result good = Ctl({"verify", one.string(), three.string()});
  EXPECT_EQ(good.code, 0) << good.out;
  EXPECT_EQ(good.out, one.string() + ": ok (3 modules)\n" + three.string() + ": ok (3 modules)\n");
  const Result all = Ctl({"verify"});
  EXPECT_EQ(all.code, 1) << all.out;
  EXPECT_NE(all.out.find(locked.string() + ": DistributionInfo.tbl is missing"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(locked.string() + ": VESKACommonSettings.ini is missing"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find(one.string() + ": ok"), 0u) << all.out;
}

// On a terminal: a progress bar under the rows, and the warning of a
// refused package waits for Enter.
TEST_F(VeskactlDistributeTest, OnATerminalABarAndTheSignatureWarningWaitsForEnter) {
  SignedByAnotherPublisher(6);
  const fs::path folder = root_.path() / "delivery";
  fs::create_directories(folder);
  SetFolders({folder});
  const Result r = OnTerminal("distribute", {{"Press Enter to go on: ", "\n"}});
  EXPECT_EQ(r.code, 35) << r.out;
  EXPECT_NE(r.out.find("ファイルの署名検証に失敗しました。"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("no terminal to ask on"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[1/6] ダウンロード：テスト更新モジュール 6\tファイルの署名が不正です。 (35)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[6/6] 配信:" + folder.string() + "\t成功しました。 (0)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("] 100%"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\033[K["), std::string::npos) << "the bar is redrawn in place";
}

// verify finds every kind of difference a delivery folder can have.
TEST_F(VeskactlDistributeTest, VerifyNamesEveryDifference) {
  const fs::path folder = root_.path() / "delivery";
  fs::create_directories(folder);
  SetFolders({folder});
  ASSERT_EQ(Ctl({"method", "set", "1"}).code, 0);
  const Result run = Ctl({"distribute", Hex16(Module(2).id)});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_EQ(Ctl({"verify"}).out, folder.string() + ": ok (2 modules)\n");
  const fs::path saved = root_.path() / "saved";
  fs::copy(folder, saved, fs::copy_options::recursive);
  const std::string id = Hex16(Module(2).id), client = Hex16(Module(1).id);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string difference;
  };
  const std::vector<Case> cases = {
      {"changed file", [&] { veska_fixtures::FlipByte((folder / id / "readme.txt").string(), 0); },
       id + "/readme.txt: the SHA-256 differs from the local cache's"},
      {"short file", [&] { veska_fixtures::TruncateFile((folder / id / "Setup.exe").string(), 10); },
       id + "/Setup.exe: 10 bytes, "},
      {"missing file", [&] { fs::remove(folder / client / "readme.txt"); }, client + "/readme.txt: missing"},
      {"extra file", [&] { veska_fixtures::WriteText((folder / id / "extra.txt").string(), "x"); },
       id + "/extra.txt: not in the local cache"},
      {"missing module folder", [&] { fs::remove_all(folder / id); }, id + ": the module folder is missing"},
      {"table that does not read",
       [&] { veska_fixtures::WriteText((folder / "DistributionInfo.tbl").string(), "<tavrinOnlineUpdate>\n"); },
       "DistributionInfo.tbl does not read as a distribution table"},
      {"other settings",
       [&] {
         veska_fixtures::WriteText((folder / "VESKACommonSettings.ini").string(),
                                   "[CommonSettings]\r\nDistributionMethod=0\r\n");
       },
       "VESKACommonSettings.ini differs from the local one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::copy(saved, folder, fs::copy_options::recursive);
    c.change();
    const Result r = Ctl({"verify"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(folder.string() + ": " + c.difference), std::string::npos) << r.out;
  }
}

// A second distribution waits for the one that holds the machine-wide
// lock, then refuses with 29 having changed nothing; so does verify.
TEST_F(VeskactlDistributeTest, ASecondDistributionRefusesWhileTheLockIsHeld) {
  const fs::path folder = root_.path() / "delivery";
  SetFolders({folder});
  CMutexLock other(kDistributionLockName);  // this process's VESKA_ROOT is the child's
  ASSERT_EQ(other.Lock(0), 1);
  const Result r = Ctl({"distribute", "--wait", "1"});
  EXPECT_EQ(r.code, 29) << r.out << r.err;
  EXPECT_NE(r.err.find("another distribution is running"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(Cache() / "DistributionInfo.tbl"));
  // verify does not read folders while a run may be serving them.
  const Result verify = Ctl({"verify", "--wait", "1"});
  EXPECT_EQ(verify.code, 29) << verify.out << verify.err;
  EXPECT_EQ(verify.out, "");
  other.Unlock();
  EXPECT_EQ(Ctl({"distribute", "--wait", "1"}).code, 0);
  // The run placed VESKACommonSettings.ini, which the folder lacked: a first
  // distribution verifies clean.
  EXPECT_EQ(Ctl({"verify", "--wait", "1"}).code, 0);
}

// veskactl distribute killed at random moments (seed printed; rounds from
// VESKA_KILL_ROUNDS, default a sample of 10; seed from VESKA_KILL_SEED):
// after every kill, each delivery folder's table names only complete module
// folders (the files of a completed run), or there is no table.
void VeskactlDistributeTest::KillAtRandomMoments(const std::vector<fs::path>& folders,
                                                 const std::function<void(const fs::path&)>& disturb) {
  SetFolders(folders);

  // A completed run: what every module folder holds when complete.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const fs::path reference = root_.path() / "reference";
  fs::copy(Cache(), reference, fs::copy_options::recursive);
  const CDeliveryFolderVerifier complete(platform::FromUtf8(reference.string()), L"");

  const veskactl_test::KillRounds plan(10);
  const int rounds = plan.rounds;
  const unsigned seed = plan.seed;
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> when(0, runTime.count());
  int withoutTable = 0;  // kills after which some folder had no table (killed while serving it)
  std::size_t claims = 0;  // module folders the records said were unchanged
  for (int round = 0; round < rounds; ++round) {
    if (disturb) {
      for (const fs::path& folder : folders) disturb(folder);
    }
    ASSERT_TRUE(KillCtlAfter({"distribute"}, std::chrono::microseconds(when(gen))));
    bool tableMissing = false;
    for (const fs::path& folder : folders) {
      if (!fs::exists(folder / "DistributionInfo.tbl")) {
        tableMissing = true;
        continue;
      }
      const auto differences = complete.Verify(platform::FromUtf8(folder.string()));
      std::string text;
      for (const auto& d : differences) text += platform::ToUtf8(d) + "\n";
      ASSERT_TRUE(differences.empty()) << "seed " << seed << " round " << round << " " << folder << ":\n" << text;
    }
    // Whatever the run got to: every module folder its record says is
    // unchanged holds exactly the cache's files.
    for (const fs::path& folder : folders) {
      const std::vector<std::string> claimed = RecordedUnchanged(folder, reference);
      for (const std::string& id : claimed)
        ASSERT_EQ(Tree(folder / id), Tree(reference / id)) << "seed " << seed << " round " << round << " " << folder;
      claims += claimed.size();
    }
    withoutTable += tableMissing;
  }
  std::printf("%d of %d kills left a delivery folder without its table; the records vouched for %zu module "
              "folders\n", withoutTable, rounds, claims);
  // A run after the kills serves every folder completely again.
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  for (const fs::path& folder : folders)
    EXPECT_TRUE(complete.Verify(platform::FromUtf8(folder.string())).empty()) << folder;
}

TEST_F(VeskactlDistributeTest, AKilledDistributionNeverLeavesATableNamingAnIncompleteFolder) {
  std::vector<fs::path> folders;
  for (int i = 1; i <= 5; ++i) folders.push_back(root_.path() / "delivery" / std::to_string(i));
  fs::create_directories(root_.path() / "delivery");
  KillAtRandomMoments(folders);
}

// What the second run may not touch: every regular file below dir in a
// module folder (a name with a '/') by its inode and modification time.
std::map<std::string, std::pair<ino_t, std::int64_t>> ModuleFileIdentities(const fs::path& dir) {
  std::map<std::string, std::pair<ino_t, std::int64_t>> out;
  for (const auto& [name, bytes] : Tree(dir)) {
    if (name.find('/') == std::string::npos) continue;
    struct stat st;
    if (::lstat((dir / name).c_str(), &st) == 0)
      out[name] = {st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// Entries below dir that a client of another user could not read (files
// without r for others, folders without r and x for others).
std::vector<std::string> UnreadableByOthers(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const mode_t need = S_ISDIR(st.st_mode) ? (S_IROTH | S_IXOTH) : S_IROTH;
    if ((st.st_mode & need) != need) out.push_back(fs::relative(it->path(), dir).string());
  }
  return out;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Under umask 077 everything delivered is readable by every client (files
// 0644, folders 0755); a second run copies no module file; a module folder
// whose file differs from the cache is delivered again, alone.
TEST_F(VeskactlDistributeTest, DeliversReadableFilesAndCopiesOnlyWhatDiffers) {
  const ScopedUmask mask(077);
  const fs::path folder = root_.path() / "delivery";
  SetFolders({folder});
  const Result first = Ctl({"distribute"});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << entry.path();
  }
  // A first distribution into a fresh folder verifies clean: the run placed
  // the common settings file there.
  const Result clean = Ctl({"verify"});
  EXPECT_EQ(clean.code, 0) << clean.out;

  const auto before = ModuleFileIdentities(folder);
  ASSERT_EQ(before.size(), 10u);  // 5 modules (the client tool's too) of 2 files
  const Result second = Ctl({"distribute"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(second.out, first.out);  // the same rows
  EXPECT_EQ(ModuleFileIdentities(folder), before);
  EXPECT_EQ(Ctl({"verify"}).code, 0);

  const std::string changed = Hex16(Module(6).id);
  ASSERT_TRUE(veska_fixtures::FlipByte((folder / changed / "readme.txt").string(), 0));
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const auto after = ModuleFileIdentities(folder);
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, identity] : before) {
    if (name.rfind(changed + "/", 0) == 0) {
      EXPECT_NE(after.at(name).first, identity.first) << name << " was delivered again";
    } else {
      EXPECT_EQ(after.at(name), identity) << name << " was copied again";
    }
  }
  EXPECT_EQ(Ctl({"verify"}).code, 0);
  EXPECT_TRUE(UnreadableByOthers(folder).empty());
}

// verify meets a FIFO as the table, a module folder that is a link and a
// huge sparse file planted in a module folder: it reports them at once
// (nothing blocks on the FIFO, the link is not followed, the planted file
// is not read) and leaves the lock free.
TEST_F(VeskactlDistributeTest, VerifyReportsAFifoTableAndALinkedModuleFolderAndEnds) {
  const fs::path folder = root_.path() / "delivery";
  SetFolders({folder});
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const std::string linked = Hex16(Module(6).id), planted = Hex16(Module(2).id);
  // The second folder keeps its table and gets the link and the planted file.
  const fs::path other = root_.path() / "other";
  fs::copy(folder, other, fs::copy_options::recursive);
  fs::remove(folder / "DistributionInfo.tbl");
  ASSERT_EQ(::mkfifo((folder / "DistributionInfo.tbl").c_str(), 0644), 0);
  fs::remove_all(other / linked);
  fs::create_directory_symlink(Cache() / linked, other / linked);
  {
    std::ofstream big(other / planted / "planted.bin");
  }
  fs::resize_file(other / planted / "planted.bin", std::uintmax_t{1} << 40);

  const auto started = std::chrono::steady_clock::now();
  const Result r = Ctl({"verify", folder.string(), other.string()});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(folder.string() + ": DistributionInfo.tbl is not a regular file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(other.string() + ": " + linked + ": the module folder is a link or a file, not a folder"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(other.string() + ": " + planted + "/planted.bin: not in the local cache"), std::string::npos)
      << r.out;
  std::printf("verify took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  CMutexLock lock(kDistributionLockName);
  EXPECT_EQ(lock.Lock(0), 1) << "verify left the distribution lock held";
}

// The common settings copy (method set, the method dialog) waits for a
// distribution run that holds the lock, so a run's sweep of temp entries
// never removes the copy's temp file.
TEST_F(VeskactlDistributeTest, TheSettingsCopyWaitsForTheDistributionLock) {
  const fs::path folder = root_.path() / "delivery";
  fs::create_directories(folder);
  SetFolders({folder});
  CMutexLock run(kDistributionLockName);
  ASSERT_EQ(run.Lock(0), 1);
  QProcess p;
  ASSERT_TRUE(StartCtl(p, {"method", "set", "1"}));
  EXPECT_FALSE(p.waitForFinished(1500));
  EXPECT_FALSE(fs::exists(folder / "VESKACommonSettings.ini"));
  run.Unlock();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_NE(ReadText(folder / "VESKACommonSettings.ini").find("DistributionMethod=1"), std::string::npos);
}

// The delivery folders administrators share: a Samba share (a real smbd,
// mounted with the FUSE SMB client smbnetfs) and a FUSE folder (bindfs),
// neither with an exchange rename. Under umask 077 the run gives them the
// same tables and module folders as a local folder, readable by every
// client; a Windows client (smbclient) reads the share back the same; a
// second run copies no module file into the local folder.
TEST_F(VeskactlDistributeTest, ServesASambaShareAndAFuseFolderAsALocalOne) {
  VESKA_SKIP_UNLESS_ROOT("smbd in a network namespace and FUSE mounts");
  veska_test::SambaShare smb(root_.path() / "smb");
  ASSERT_TRUE(smb.Start()) << smb.error;
  veska_test::BindfsFolder fuse(root_.path() / "fuse");
  ASSERT_TRUE(fuse.Start()) << fuse.error;
  const ScopedUmask mask(077);
  const fs::path local = root_.path() / "local";
  SetFolders({local, smb.Mounted(), fuse.Mounted()});
  ASSERT_EQ(Ctl({"method", "set", "0"}).code, 0);

  const Result run = Ctl({"distribute"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const Result verify = Ctl({"verify"});
  EXPECT_EQ(verify.code, 0) << verify.out;
  const std::string table = ReadText(Cache() / "DistributionInfo.tbl");
  ASSERT_FALSE(table.empty());
  const auto expected = Tree(local);
  EXPECT_EQ(expected.size(), 12u);  // the table, the settings file, 5 modules of 2 files
  for (const fs::path& folder : {smb.Mounted(), fuse.Mounted()}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(ReadText(folder / "DistributionInfo.tbl"), table);
    EXPECT_EQ(Tree(folder), expected);
  }
  for (const fs::path& folder : {local, smb.Served(), fuse.Backing()}) {
    SCOPED_TRACE(folder.string());
    const auto unreadable = UnreadableByOthers(folder);
    EXPECT_TRUE(unreadable.empty()) << unreadable.front();
    EXPECT_EQ(Tree(folder), expected);  // no temp entry left either
  }
  const fs::path fetched = root_.path() / "fetched";
  ASSERT_EQ(smb.FetchAll(fetched), 0);
  EXPECT_EQ(Tree(fetched), expected);

  // A second run copies nothing into any of them: the share and the FUSE
  // folder show every entry with the owner their server or daemon chooses,
  // but every module folder there is still as the run's record of it says.
  const auto onLocal = ModuleFileIdentities(local);
  const auto onShare = ModuleFileIdentities(smb.Served());
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  EXPECT_EQ(ModuleFileIdentities(local), onLocal);
  EXPECT_EQ(ModuleFileIdentities(smb.Served()), onShare);
  for (const fs::path& folder : {smb.Served(), fuse.Backing()}) EXPECT_EQ(Tree(folder), expected) << folder;
  EXPECT_EQ(Ctl({"verify"}).code, 0);
}

// The kill rounds above, into FUSE folders, which have no exchange rename:
// a module folder is replaced by moving the old one aside first, and each
// round has one to replace.
TEST_F(VeskactlDistributeTest, AKilledDistributionIntoAFuseFolderNeverLeavesATableNamingAnIncompleteFolder) {
  VESKA_SKIP_UNLESS_ROOT("FUSE mounts");
  veska_test::BindfsFolder fuse(root_.path() / "fuse");
  ASSERT_TRUE(fuse.Start()) << fuse.error;
  std::vector<fs::path> folders;
  for (int i = 1; i <= 3; ++i) folders.push_back(fuse.Mounted() / std::to_string(i));
  // Each round has a module folder to replace: one of its files differs,
  // as after a run that was killed while it served the folder (no table).
  const std::string changed = Hex16(Module(6).id);
  KillAtRandomMoments(folders, [&](const fs::path& folder) {
    fs::remove(folder / "DistributionInfo.tbl");
    if (fs::exists(folder / changed / "readme.txt"))
      veska_fixtures::FlipByte((folder / changed / "readme.txt").string(), 0);
  });
}

// Reads of the files below folders, as the kernel reports them (inotify
// IN_ACCESS on each file, whoever reads it: veskactl for a local folder,
// smbd for the Samba share, the bindfs daemon for the FUSE folder). The
// listing of a folder is not counted.
class FileReadCounter {
 public:
  explicit FileReadCounter(const std::vector<fs::path>& folders) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& folder : folders) {
      Watch(folder);
      for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory() && !e.is_symlink()) Watch(e.path());
    }
  }
  ~FileReadCounter() { ::close(fd_); }
  bool ok() const { return fd_ >= 0 && !watched_.empty(); }
  // The files read since the last call, with how many reads each.
  std::map<std::string, int> Reads() {
    std::map<std::string, int> out;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((e->mask & IN_ACCESS) && !(e->mask & IN_ISDIR) && e->len > 0)
          ++out[(watched_[e->wd] / e->name).string()];
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

 private:
  void Watch(const fs::path& dir) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), IN_ACCESS);
    if (wd >= 0) watched_[wd] = dir;
  }
  int fd_;
  std::map<int, fs::path> watched_;
};

std::string Names(const std::map<std::string, int>& reads) {
  std::string out;
  for (const auto& [name, count] : reads) out += name + " (" + std::to_string(count) + ")\n";
  return out;
}

// With the delivery record, a run with nothing changed reads no delivered
// byte on a local folder, the Samba share and the FUSE folder, and copies
// nothing; a module changed in each is delivered again alone (read only
// where the local folder compares it); a rewrite that keeps size and time
// (touch -r) is caught by the next run on the local folder (change time),
// and is left for the scrub on the share and the FUSE folder, where verify
// names it.
TEST_F(VeskactlDistributeTest, WithTheRecordARunReadsNoDeliveredByteAndRedeliversOnlyWhatChanged) {
  VESKA_SKIP_UNLESS_ROOT("smbd in a network namespace and FUSE mounts");
  veska_test::SambaShare smb(root_.path() / "smb");
  ASSERT_TRUE(smb.Start()) << smb.error;
  veska_test::BindfsFolder fuse(root_.path() / "fuse");
  ASSERT_TRUE(fuse.Start()) << fuse.error;
  const fs::path local = root_.path() / "local";
  SetFolders({local, smb.Mounted(), fuse.Mounted()});
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  // Where the files are on the server's side (and read by its daemon).
  const std::vector<fs::path> sides = {local, smb.Served(), fuse.Backing()};
  std::vector<fs::path> modules;
  for (const fs::path& side : sides)
    for (const auto& e : fs::directory_iterator(side))
      if (e.is_directory()) modules.push_back(e.path());
  std::map<fs::path, std::map<std::string, std::pair<ino_t, std::int64_t>>> before;
  for (const fs::path& side : sides) before[side] = ModuleFileIdentities(side);

  FileReadCounter counter(modules);
  ASSERT_TRUE(counter.ok());
  const Result second = Ctl({"distribute"});
  ASSERT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(Names(counter.Reads()), "") << "a run with nothing changed read these delivered files";
  for (const fs::path& side : sides) EXPECT_EQ(ModuleFileIdentities(side), before[side]) << side;

  // One module changed on the server's side of each folder. The SMB and
  // FUSE clients show a file's new time once the attributes they keep
  // expire (about a second): the run starts when the change shows.
  const std::string changed = Hex16(Module(6).id);
  const std::vector<fs::path> shown = {local, smb.Mounted(), fuse.Mounted()};
  auto modified = [](const fs::path& file) {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : -1LL;
  };
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const long long was = modified(shown[i] / changed / "readme.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a new time even where times are coarse
    ASSERT_TRUE(veska_fixtures::FlipByte((sides[i] / changed / "readme.txt").string(), 0));
    ASSERT_TRUE(veska_test::WaitFor([&] { return modified(shown[i] / changed / "readme.txt") != was; },
                                    std::chrono::seconds(60)));
  }
  (void)counter.Reads();
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  for (const auto& [name, count] : counter.Reads())
    EXPECT_NE(name.find("/" + changed + "/"), std::string::npos) << name << " was read";
  for (const fs::path& side : sides) {
    SCOPED_TRACE(side.string());
    const auto after = ModuleFileIdentities(side);
    ASSERT_EQ(after.size(), before[side].size());
    for (const auto& [name, identity] : before[side]) {
      if (name.rfind(changed + "/", 0) == 0) {
        EXPECT_NE(after.at(name).first, identity.first) << name << " was not delivered again";
      } else {
        EXPECT_EQ(after.at(name), identity) << name << " was copied again";
      }
    }
  }
  EXPECT_EQ(Ctl({"verify"}).code, 0);

  // The counter sees reads through each of the three: verify reads every
  // delivered file.
  FileReadCounter all(modules);
  ASSERT_EQ(Ctl({"verify"}).code, 0);
  const auto verified = all.Reads();
  for (const fs::path& side : sides) {
    for (const auto& [name, identity] : ModuleFileIdentities(side)) {
      if (name.rfind(changed + "/", 0) == 0) continue;  // a new folder, not watched
      EXPECT_TRUE(verified.count((side / name).string())) << (side / name) << " read by verify, not counted";
    }
  }

  // touch -r: the same size and modification time, other bytes.
  const std::string rewritten = Hex16(Module(2).id) + "/readme.txt";
  for (const fs::path& side : sides) {
    const fs::path file = side / rewritten;
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_TRUE(veska_fixtures::FlipByte(file.string(), 1));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  EXPECT_EQ(Ctl({"verify", local.string()}).code, 0) << "the local folder's change time shows the rewrite";
  for (const fs::path& folder : {smb.Mounted(), fuse.Mounted()}) {
    const Result r = Ctl({"verify", folder.string()});
    EXPECT_EQ(r.code, 1) << folder << ": a rewrite keeping size and time is left for the scrub there";
    EXPECT_NE(r.out.find(rewritten), std::string::npos) << r.out;
  }
}

// The record of a folder replaced by a link to another folder's good
// record, cut, or missing: the run compares in full (on the share: delivers
// again), never writes through the link, and leaves a good record behind.
TEST_F(VeskactlDistributeTest, ALinkedCutOrMissingRecordIsIgnoredAndWrittenAnew) {
  VESKA_SKIP_UNLESS_ROOT("FUSE mounts");
  veska_test::BindfsFolder fuse(root_.path() / "fuse");
  ASSERT_TRUE(fuse.Start()) << fuse.error;
  const fs::path one = fuse.Mounted() / "one", two = fuse.Mounted() / "two";
  SetFolders({one, two});
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const fs::path recordOne = Records() / platform::ToUtf8(platform::CDeliveryRecord::FileName(
                                             platform::FromUtf8(one.string())));
  const fs::path recordTwo = Records() / platform::ToUtf8(platform::CDeliveryRecord::FileName(
                                             platform::FromUtf8(two.string())));
  ASSERT_TRUE(fs::is_regular_file(recordOne));
  const std::string goodTwo = ReadText(recordTwo);
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to the other folder's record",
       [&] {
         fs::remove(recordOne);
         fs::create_symlink(recordTwo, recordOne);
       }},
      {"cut", [&] { fs::resize_file(recordOne, fs::file_size(recordOne) - 10); }},
      {"missing", [&] { fs::remove(recordOne); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto onOne = ModuleFileIdentities(fuse.Backing() / "one");
    const auto onTwo = ModuleFileIdentities(fuse.Backing() / "two");
    c.plant();
    ASSERT_EQ(Ctl({"distribute"}).code, 0);
    const auto again = ModuleFileIdentities(fuse.Backing() / "one");
    ASSERT_EQ(again.size(), onOne.size());
    for (const auto& [name, identity] : onOne) EXPECT_NE(again.at(name).first, identity.first) << name;
    EXPECT_EQ(ModuleFileIdentities(fuse.Backing() / "two"), onTwo);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(recordOne)));
    EXPECT_EQ(ReadText(recordTwo), goodTwo);
    // Believed again: the next run copies nothing.
    const auto written = ModuleFileIdentities(fuse.Backing() / "one");
    ASSERT_EQ(Ctl({"distribute"}).code, 0);
    EXPECT_EQ(ModuleFileIdentities(fuse.Backing() / "one"), written);
  }
}

// The scrub (verify --repair) finds a deleted file, a cut file and a byte
// changed keeping size and time (which no quick check sees on a share),
// reports each, delivers again only those module folders, the table last,
// and leaves a folder that verify finds clean; a second scrub finds nothing.
// On the Samba share too when run as root.
TEST_F(VeskactlDistributeTest, TheScrubRepairsWhatChangedBehindTheToolsBackAndReportsEach) {
  std::unique_ptr<veska_test::SambaShare> smb;
  const fs::path local = root_.path() / "local";
  std::vector<fs::path> folders = {local}, sides = {local};
  if (::geteuid() == 0) {
    smb = std::make_unique<veska_test::SambaShare>(root_.path() / "smb");
    ASSERT_TRUE(smb->Start()) << smb->error;
    folders.push_back(smb->Mounted());
    sides.push_back(smb->Served());
  }
  SetFolders(folders);
  ASSERT_EQ(Ctl({"method", "set", "1"}).code, 0);
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const std::string settings = ReadText(folders[0] / "VESKACommonSettings.ini");
  ASSERT_NE(settings.find("DistributionMethod=1"), std::string::npos) << settings;
  const std::string deleted = Hex16(Module(1).id) + "/readme.txt", cut = Hex16(Module(2).id) + "/Setup.exe",
                    changed = Hex16(Module(3).id) + "/readme.txt";
  std::map<fs::path, std::map<std::string, std::pair<ino_t, std::int64_t>>> before;
  for (const fs::path& side : sides) {
    // A client user points the clients elsewhere.
    ASSERT_TRUE(veska_fixtures::WriteText((side / "VESKACommonSettings.ini").string(), "[COMMON]\nDistributionMethod=0\n"));
    fs::remove(side / deleted);
    ASSERT_TRUE(veska_fixtures::TruncateFile((side / cut).string(), 100));
    struct stat st;
    ASSERT_EQ(::stat((side / changed).c_str(), &st), 0);
    ASSERT_TRUE(veska_fixtures::FlipByte((side / changed).string(), 2));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (side / changed).c_str(), times, 0), 0);
    before[side] = ModuleFileIdentities(side);
  }
  // The SMB client shows the new sizes once the attributes it keeps expire.
  for (const fs::path& folder : folders) {
    ASSERT_TRUE(veska_test::WaitFor(
        [&] {
          std::error_code ec;
          return fs::file_size(folder / cut, ec) == 100 && !fs::exists(folder / deleted);
        },
        std::chrono::seconds(60)));
  }
  const Result scrub = Ctl({"verify", "--repair"});
  EXPECT_EQ(scrub.code, 0) << scrub.out << scrub.err;
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.string());
    for (const std::string& line : {deleted + ": missing", cut + ": 100 bytes",
                                    changed + ": the SHA-256 differs from the local cache's",
                                    std::string("VESKACommonSettings.ini differs from the administrator's settings")})
      EXPECT_NE(scrub.out.find(folder.string() + ": repaired " + line), std::string::npos) << scrub.out;
    EXPECT_EQ(ReadText(folder / "VESKACommonSettings.ini"), settings);
  }
  std::string logs;
  for (const auto& e : fs::recursive_directory_iterator(root_.path() / "user"))
    if (e.path().extension() == ".log") logs += ReadText(e.path());
  EXPECT_NE(logs.find("[scrub]" + local.string() + ": repaired " + deleted + ": missing"),
            std::string::npos);
  const Result verify = Ctl({"verify"});
  EXPECT_EQ(verify.code, 0) << verify.out;
  for (const fs::path& side : sides) {
    SCOPED_TRACE(side.string());
    const auto after = ModuleFileIdentities(side);
    for (const auto& [name, identity] : before[side]) {
      const bool repairedModule = name.rfind(Hex16(Module(1).id), 0) == 0 || name.rfind(Hex16(Module(2).id), 0) == 0 ||
                                  name.rfind(Hex16(Module(3).id), 0) == 0;
      if (!repairedModule) {
        EXPECT_EQ(after.at(name), identity) << name << " was delivered again";
      }
    }
  }
  const Result again = Ctl({"verify", "--repair"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out.find("repaired"), std::string::npos) << again.out;
  for (const fs::path& folder : folders) EXPECT_NE(again.out.find(folder.string() + ": ok"), std::string::npos);
  // The record the scrub wrote is believed: the next run copies nothing.
  for (const fs::path& side : sides) before[side] = ModuleFileIdentities(side);
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  for (const fs::path& side : sides) EXPECT_EQ(ModuleFileIdentities(side), before[side]) << side;
}

// The scrub killed at random moments (seed printed; rounds from
// VESKA_KILL_ROUNDS, default a sample of 10; seed from VESKA_KILL_SEED),
// each round after a client deleted a file and rewrote another keeping its
// size and time: the records never vouch for a module folder that is not
// the cache's, and the scrub after the kills leaves every folder clean.
TEST_F(VeskactlDistributeTest, AKilledScrubNeverLeavesARecordThatVouchesForADifferentFolder) {
  std::vector<fs::path> folders;
  for (int i = 1; i <= 3; ++i) folders.push_back(root_.path() / "delivery" / std::to_string(i));
  fs::create_directories(root_.path() / "delivery");
  SetFolders(folders);
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  const fs::path reference = root_.path() / "reference";
  fs::copy(Cache(), reference, fs::copy_options::recursive);
  const std::string deleted = Hex16(Module(1).id) + "/readme.txt", rewritten = Hex16(Module(2).id) + "/Setup.exe";
  const auto damage = [&] {
    for (const fs::path& folder : folders) {
      fs::remove(folder / deleted);
      struct stat st;
      if (::stat((folder / rewritten).c_str(), &st) != 0) continue;
      veska_fixtures::FlipByte((folder / rewritten).string(), 7);
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, (folder / rewritten).c_str(), times, 0);
    }
  };
  damage();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Ctl({"verify", "--repair"}).code, 0);
  const auto scrubTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  const veskactl_test::KillRounds plan(10);
  const int rounds = plan.rounds;
  const unsigned seed = plan.seed;
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> when(0, scrubTime.count());
  std::size_t claims = 0;
  for (int round = 0; round < rounds; ++round) {
    damage();
    ASSERT_TRUE(KillCtlAfter({"verify", "--repair"}, std::chrono::microseconds(when(gen))));
    for (const fs::path& folder : folders) {
      const std::vector<std::string> claimed = RecordedUnchanged(folder, reference);
      for (const std::string& id : claimed)
        ASSERT_EQ(Tree(folder / id), Tree(reference / id)) << "seed " << seed << " round " << round << " " << folder;
      claims += claimed.size();
    }
  }
  std::printf("the records vouched for %zu module folders after the kills\n", claims);
  const Result scrub = Ctl({"verify", "--repair"});
  EXPECT_EQ(scrub.code, 0) << scrub.out << scrub.err;
  const Result verify = Ctl({"verify"});
  EXPECT_EQ(verify.code, 0) << verify.out;
  for (const fs::path& folder : folders) EXPECT_EQ(RecordedUnchanged(folder, reference).size(), 5u) << folder;
}

}  // namespace

namespace {

// The file a process writes through one of its descriptors whose target's
// name starts with prefix; empty when none. "(deleted)" stays in the name.
std::string OpenFileOf(qint64 pid, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(e.path(), linkError).string();
    if (!linkError && fs::path(target).filename().string().rfind(prefix, 0) == 0) return target;
  }
  return {};
}

}  // namespace

// veskactl logs in the tool's folder and line format into files of its own:
// eleven runs leave the tool's veskam_*.log as they were, and a run never
// deletes the log of a veskactl that still runs (here one that waits for
// the distribution lock while eleven searches rotate the files).
TEST_F(VeskactlDistributeTest, EachRunLogsIntoItsOwnFilesAndKeepsTheLogOfARunThatStillRuns) {
  const fs::path logs = ManagerData() / "Log";
  fs::create_directories(logs);
  auto name = [](const char* prefix, int n) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d.log", prefix, n);
    return std::string(text);
  };
  for (int n = 0; n <= 10; ++n) ASSERT_TRUE(veska_test::WriteBytes(logs / name("veskam_", n), "tool " + std::to_string(n)));
  const fs::path folder = root_.path() / "delivery";
  SetFolders({folder});

  CMutexLock other(kDistributionLockName);  // this process's VESKA_ROOT is the child's
  ASSERT_EQ(other.Lock(0), 1);
  QProcess waiting;
  ASSERT_TRUE(StartCtl(waiting, {"distribute", "--wait", "600"}));
  const std::string parked = "[executeDistributionMain]Another distribution is running. Wait for its end.";
  ASSERT_TRUE(veska_test::Eventually([&] { return veska_test::ReadBytes(logs / "veskactl_00.log").find(parked) != std::string::npos; }))
      << veska_test::ReadBytes(logs / "veskactl_00.log");

  for (int run = 0; run < 11; ++run) ASSERT_EQ(Ctl({"search"}).code, 0) << run;
  ASSERT_EQ(waiting.state(), QProcess::Running);
  const std::string live = OpenFileOf(waiting.processId(), "veskactl_");
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.find("(deleted)"), std::string::npos) << live;
  ASSERT_TRUE(fs::exists(live)) << live;
  EXPECT_NE(veska_test::ReadBytes(live).find(parked), std::string::npos);

  other.Unlock();
  ASSERT_TRUE(waiting.waitForFinished(120000));
  EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardError().toStdString();
  // The run wrote its distribution into the same file, under its new number.
  EXPECT_NE(veska_test::ReadBytes(live).find("[distribute]Copy File is succeeded."), std::string::npos);

  for (int n = 0; n <= 10; ++n) EXPECT_EQ(veska_test::ReadBytes(logs / name("veskam_", n)), "tool " + std::to_string(n)) << n;
  for (int n = 0; n <= 10; ++n) EXPECT_TRUE(fs::exists(logs / name("veskactl_", n))) << n;
  EXPECT_FALSE(fs::exists(logs / name("veskactl_", 11)));
  // The same line format as the tool's: time stamp, tag, text, CR LF.
  const std::string newest = veska_test::ReadBytes(logs / "veskactl_00.log");
  EXPECT_TRUE(std::regex_search(newest, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[INFO\]\[[^\r\n]*\r\n)")))
      << newest;
}

// A distribution whose downloads all fail (the gateway answers 503 after the
// search) serves no folder: the folders keep what they held, and so do the
// delivery marks that say so.
TEST_F(VeskactlDistributeTest, AFailedDistributionKeepsTheMarksOfWhatTheFoldersHold) {
  const fs::path folder = root_.path() / "delivery";
  SetFolders({folder});
  ASSERT_EQ(Ctl({"distribute"}).code, 0);
  std::vector<std::wstring> before;
  ASSERT_EQ(platform::RegValueNamesOfType(HKEY_CURRENT_USER, kDeliveryKey, REG_DWORD, &before), ERROR_SUCCESS);
  ASSERT_FALSE(before.empty());

  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(vendor_.gateway->SetFault(Module(i).url, "status", "503"));
  ASSERT_TRUE(vendor_.gateway->SetFault("/download/tvupdate/nr_veskaclient.cab", "status", "503"));
  const Result failed = Ctl({"distribute"});
  EXPECT_EQ(failed.code, 7) << failed.out << failed.err;
  std::vector<std::wstring> after;
  ASSERT_EQ(platform::RegValueNamesOfType(HKEY_CURRENT_USER, kDeliveryKey, REG_DWORD, &after), ERROR_SUCCESS);
  EXPECT_EQ(after, before);
  EXPECT_EQ(Ctl({"verify"}).code, 0);
}
