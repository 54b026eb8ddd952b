// A client user against the administrator's runs: the delivery folder is
// sticky and world-writable, another local user writes into it, and the
// administrator (not root) runs the real veskactl distribute, prune, status
// and verify. As root the administrator is a plain user and the attacker a
// second one; as a plain user both are that user, and the attacks that need
// another owner skip.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_vendor_site.h"
#include "support/sanitizers.h"
#include "support/test_files.h"
#include "veskactl_process.h"

namespace fs = std::filesystem;

namespace {

using veskactl_test::Result;
using veskactl_test::Hex16;
using veskactl_test::ReadText;

// The attacker needs no account: it only makes files.
constexpr uid_t kAttackerUid = 65533;

bool AsRoot() { return ::geteuid() == 0; }

// The administrator of the runs: as root a plain user, else the caller.
uid_t AdminUid() {
  if (!AsRoot()) return ::geteuid();
  if (const passwd* pw = ::getpwnam("veskatest")) return pw->pw_uid;
  if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_uid;
  return 65534;
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct stat LStat(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

void ChownTree(const fs::path& dir, uid_t uid) {
  ::lchown(dir.c_str(), uid, uid);
  for (const auto& e : fs::recursive_directory_iterator(dir)) ::lchown(e.path().c_str(), uid, uid);
}

// Runs work as the attacker in a child process (root: another user; else
// the caller); true when work returned true.
bool AsAttacker(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (AsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(kAttackerUid) != 0 || ::setuid(kAttackerUid) != 0))
      ::_exit(2);
    ::umask(0);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A module folder as a client user plants it: the files given (mode 0666,
// or 0600 where the owner is the administrator, so that modes need fixing),
// folders 0777, and empty sub-folders that make a walk of it long.
bool PlantModuleFolder(const fs::path& folder, const std::map<std::string, std::string>& files, int emptyFolders) {
  if (::mkdir(folder.c_str(), 0777) != 0) return false;
  const mode_t fileMode = AsRoot() ? 0666 : 0600;
  for (const auto& [name, bytes] : files) {
    fs::create_directories((folder / name).parent_path());
    WriteText(folder / name, bytes);
    ::chmod((folder / name).c_str(), fileMode);
  }
  for (int i = 0; i < emptyFolders; ++i) ::mkdir((folder / ("d" + std::to_string(i))).c_str(), 0777);
  return true;
}

class HostileDeliveryFolderTest : public veskactl_test::VeskactlTest {
 protected:
  // The site: 1 veskaclient, 2 tavrinpro, 3 tavrincommon.
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path(), 3)) << vendor_.error;
    env_ = vendor_.env;
    admin_ = AdminUid();
    delivery_ = root_.path() / "delivery";
    secret_ = root_.path() / "secret.key";
    fs::create_directories(delivery_);
    WriteText(secret_, "the administrator's private key");
    ::chmod(secret_.c_str(), 0600);
    if (AsRoot()) {
      ChownTree(root_.path(), admin_);
      runAs_ = admin_;
    }
    // The attacker reaches the delivery folder; it is the administrator's,
    // sticky and world-writable.
    ::chmod(root_.path().c_str(), 0755);
    ::chmod(delivery_.c_str(), 01777);
    ASSERT_EQ(Ctl({"targets", "add", "tavrinpro", "tavrincommon"}).code, 0);
    ASSERT_EQ(Ctl({"folders", "set", "1", delivery_.string()}).code, 0);
  }

  fs::path Cache() const { return root_.path() / "user/data/Corvane/TavrinOnlineUpdateNR/Manager/LocalCache"; }
  std::string ModuleName(int number) const {
    return Hex16(vendor_.site.modules.at(static_cast<std::size_t>(number - 1)).id);
  }
  // The files of a module as the cache holds them after a run.
  std::map<std::string, std::string> CachedFiles(int number) const {
    return veska_test::FileTree(Cache() / ModuleName(number));
  }

  veska_test::LoopbackVendorSite vendor_;
  uid_t admin_ = 0;
  fs::path delivery_;
  fs::path secret_;  // a file of the administrator's outside every delivery folder
};

// What a client user plants in the delivery folder, and what the
// administrator's commands must do with it: nothing followed, nothing
// waited on, a planted module folder never adopted.
TEST_F(HostileDeliveryFolderTest, AClientUsersPlantsAreNeverFollowedWaitedOnOrAdopted) {
  ASSERT_EQ(Ctl({"distribute"}).code, 0);  // fills the cache
  const std::string module = ModuleName(2);
  const std::map<std::string, std::string> files = CachedFiles(2);
  ASSERT_FALSE(files.empty());
  const fs::path table = delivery_ / "DistributionInfo.tbl";
  const std::string cacheTable = ReadText(Cache() / "DistributionInfo.tbl");
  ASSERT_FALSE(cacheTable.empty());

  // Each command's answer to a table that is not a regular file the
  // administrator wrote: it ends, says so, and touches nothing through it.
  const auto commandsRefuseTheTable = [&] {
    const Result prune = Ctl({"prune"});
    EXPECT_EQ(prune.code, 1) << prune.out << prune.err;
    EXPECT_NE(prune.err.find(delivery_.string() + ": no DistributionInfo.tbl that reads; left alone"),
              std::string::npos)
        << prune.err;
    EXPECT_TRUE(fs::is_directory(delivery_ / module));
    const Result status = Ctl({"status"});
    EXPECT_EQ(status.code, 1) << status.out << status.err;
    EXPECT_NE(status.out.find(delivery_.string() + ": DistributionInfo.tbl does not read"), std::string::npos)
        << status.out;
    const Result verify = Ctl({"verify"});
    EXPECT_EQ(verify.code, 1) << verify.out << verify.err;
    EXPECT_NE(verify.out.find(delivery_.string() + ": DistributionInfo.tbl is not a regular file"), std::string::npos)
        << verify.out;
    // Not up to date: the run serves the folder and puts its own table there.
    const Result run = Ctl({"distribute", "--if-changed"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("up to date"), std::string::npos) << run.out;
    const struct stat st = LStat(table);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, admin_);
    EXPECT_EQ(ReadText(table), cacheTable);
    EXPECT_EQ(Ctl({"verify"}).code, 0);
  };

  // A module folder that must end as the administrator's own copy.
  const auto deliveredAsItsOwn = [&] {
    const Result run = Ctl({"distribute"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const struct stat st = LStat(delivery_ / module);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, admin_) << "the planted folder was kept";
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_NE(ReadText(table).find(module), std::string::npos);
    EXPECT_EQ(veska_test::FileTree(delivery_ / module), files);
    EXPECT_EQ(Ctl({"verify"}).code, 0);
  };

  struct Case {
    const char* name;
    bool otherOwner;     // needs an attacker that is not the administrator
    bool withoutModule;  // the module folder is removed before the plant
    std::function<bool()> plant;  // as the attacker
    std::function<void()> check;  // as the administrator
  };
  const std::vector<Case> cases = {
      {"a FIFO as the table", false, false,
       [&] { return ::mkfifo(table.c_str(), 0666) == 0; }, commandsRefuseTheTable},
      // Followed, it would make the folder look up to date.
      {"a link to the cache's table as the table", false, false,
       [&] { return ::symlink((Cache() / "DistributionInfo.tbl").c_str(), table.c_str()) == 0; },
       [&] {
         commandsRefuseTheTable();
         EXPECT_TRUE(S_ISREG(LStat(Cache() / "DistributionInfo.tbl").st_mode));
         EXPECT_EQ(ReadText(Cache() / "DistributionInfo.tbl"), cacheTable);
       }},
      // A module folder with exactly the right files, made before the
      // module is delivered, to be changed once the table names it.
      {"a module folder made before the run", true, true,
       [&] { return PlantModuleFolder(delivery_ / module, files, 0); },
       [&] {
         deliveredAsItsOwn();
         EXPECT_FALSE(AsAttacker([&] {
           std::ofstream setup(delivery_ / module / "Setup.exe", std::ios::binary | std::ios::trunc);
           return setup.good();
         })) << "the client could still write into the module folder";
       }},
      // Followed, the copy would go into the administrator's cache.
      {"a link to the cache's module folder as the module folder", false, true,
       [&] { return ::symlink((Cache() / module).c_str(), (delivery_ / module).c_str()) == 0; },
       [&] {
         deliveredAsItsOwn();
         EXPECT_EQ(veska_test::FileTree(Cache() / module), files);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && !AsRoot()) {
      std::printf("skipped \"%s\": needs a second user (root)\n", c.name);
      continue;
    }
    // Each case starts from a folder served as it should be, without the
    // table, and without the module folder a planted one stands in for.
    ASSERT_EQ(Ctl({"distribute"}).code, 0);
    fs::remove(table);
    if (c.withoutModule) fs::remove_all(delivery_ / module);
    ASSERT_TRUE(AsAttacker(c.plant));
    c.check();
  }
  EXPECT_EQ(LStat(secret_).st_mode & 07777, 0600u);
}

// The attacker swaps names of a module folder for a link to a file of the
// administrator's, again and again, while a run looks at the folder and
// fixes its modes: the file outside keeps its mode in every round. The
// folder is planted with the right files and a thousand or so empty
// folders (mode 0777, so the run changes each), and the run looks at each
// folder slowly (a preloaded fstatat, as on a slow share); the attacker
// follows the walk and swaps the folder the run is looking at for a moment.
// A run that changes a mode by name after its look loses in the first
// round or two.
// As root the folder is another user's and must be replaced; as a plain
// user it is the run's own, kept, and its modes fixed. Rounds:
// VESKA_HOSTILE_ROUNDS (default 3), timing from VESKA_HOSTILE_SEED (default
// random, printed).
TEST_F(HostileDeliveryFolderTest, LinkSwapsDuringModeFixingChangeNothingOutside) {
  ASSERT_EQ(Ctl({"distribute"}).code, 0);  // fills the cache
  const std::string module = ModuleName(2);
  const std::map<std::string, std::string> files = CachedFiles(2);
  ASSERT_FALSE(files.empty());
  const std::string swapped = files.begin()->first;  // a file at the folder's top
  ASSERT_EQ(swapped.find('/'), std::string::npos);
  const char* roundsText = std::getenv("VESKA_HOSTILE_ROUNDS");
  const int rounds = roundsText ? std::atoi(roundsText) : 3;
  const char* seedText = std::getenv("VESKA_HOSTILE_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u, %d rounds\n", seed, rounds);
  std::mt19937 gen(seed);
  const fs::path folder = delivery_ / module;
  int kept = 0;  // rounds in which the run kept the folder and fixed its modes
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    fs::remove(delivery_ / "DistributionInfo.tbl");
    fs::remove_all(folder);
    const int emptyFolders = std::uniform_int_distribution<int>(500, 1500)(gen);
    const int startDelayUs = std::uniform_int_distribution<int>(0, 200000)(gen);
    ASSERT_TRUE(AsAttacker([&] { return PlantModuleFolder(folder, files, emptyFolders); }));
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
      if (AsRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(kAttackerUid) != 0 || ::setuid(kAttackerUid) != 0))
        ::_exit(2);
      // The link waits outside the module folder and is exchanged with a
      // name in it for a moment (one atomic rename there and one back), so
      // that the folder still reads as the right files nearly always: the
      // top file and the folders.
      const fs::path lair = delivery_ / ("lair" + std::to_string(round));
      ::mkdir(lair.c_str(), 0777);
      const std::string link = (lair / "link").string(), file = (folder / swapped).string();
      ::symlink(secret_.c_str(), link.c_str());
      ::usleep(static_cast<useconds_t>(startDelayUs));
      const auto flick = [&](const std::string& name) {
        if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0)
          ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
      };
      // The folders in the order a walk of the folder meets them; once a
      // run changes their modes, the link is flicked a few folders ahead of
      // the walk, where the run looks next.
      std::vector<std::string> order;
      for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string()[0] == 'd') order.push_back(e.path().string());
      const auto fixed = [](const std::string& name) {
        struct stat st;
        return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0777;
      };
      // The folder the walk is at: the first one not fixed yet (one it
      // passed without a change is left behind once the next is fixed).
      std::size_t at = 0;
      const auto advance = [&] {
        while (at + 1 < order.size() && (fixed(order[at]) || fixed(order[at + 1]))) ++at;
      };
      while (!fixed(order[0]) && !fixed(order[1])) {
      }
      flick(file);
      for (;;) {
        advance();
        flick(order[at]);
      }
    }
    const ino_t planted = LStat(folder).st_ino;
    // The run looks at each folder slowly, as on a slow share: the window
    // between a look at a name and a use of it is wide.
    if (!veska_test::kAddressSanitizer) {
      env_["LD_PRELOAD"] = SLOW_FOLDER_STAT_LIBRARY;
      env_["VESKA_SLOW_FOLDER_STAT_US"] = "300";
    }
    const Result run = Ctl({"distribute"});
    env_.erase("LD_PRELOAD");
    ::kill(attacker, SIGKILL);
    ::waitpid(attacker, nullptr, 0);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    ASSERT_EQ(LStat(secret_).st_mode & 07777, 0600u) << "a run changed the mode of a file through a link";
    kept += LStat(folder).st_ino == planted;
    if (AsRoot()) {
      EXPECT_EQ(LStat(folder).st_uid, admin_) << "the planted folder was kept";
    }
  }
  std::printf("the folder was kept and its modes fixed in %d of %d rounds\n", kept, rounds);
}

// A delivery folder the run makes is readable by every client whatever the
// administrator's umask: 0755, or 02755 below a setgid folder, so that the
// group it hands down stays.
TEST_F(HostileDeliveryFolderTest, ADeliveryFolderTheRunMakesIsReadableByClients) {
  umask_ = 077;
  const fs::path plain = root_.path() / "made", group = root_.path() / "group";
  fs::create_directories(group);
  if (AsRoot()) ::chown(group.c_str(), admin_, admin_);
  ::chmod(group.c_str(), 02775);
  ASSERT_EQ(Ctl({"folders", "set", "1", plain.string()}).code, 0);
  ASSERT_EQ(Ctl({"folders", "set", "2", (group / "made").string()}).code, 0);
  const Result run = Ctl({"distribute"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(LStat(plain).st_mode & 07777, 0755u);
  EXPECT_EQ(LStat(group / "made").st_mode & 07777, 02755u);
  // The settings copy into a missing folder makes it the same way.
  const fs::path bySettings = root_.path() / "by-settings";
  ASSERT_EQ(Ctl({"folders", "set", "3", bySettings.string()}).code, 0);
  ASSERT_EQ(Ctl({"method", "set", "1"}).code, 0);
  EXPECT_EQ(LStat(bySettings).st_mode & 07777, 0755u);
  EXPECT_EQ(Ctl({"verify", plain.string(), (group / "made").string()}).code, 0);
}

}  // namespace
