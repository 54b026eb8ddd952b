// The real VESKAManager as child processes (offscreen platform, a fresh
// VESKA_ROOT per test): single instance and hand-over, QUIT, and the
// scheduled background search against the loopback test gateway. There is
// no notification area here: the tool records its tray calls in a file
// (VESKA_TRAY_HOST_LOG) and its message boxes in another (VESKA_MESSAGEBOX_LOG).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "common/base/settings.h"
#include "manager/app/schedule_manager.h"
#include "platform/access_check.h"
#include "platform/strformat.h"
#include "support/build_paths.h"
#include "support/gateway_process.h"
#include "support/gnome_proxy_settings.h"
#include "support/loopback_vendor_site.h"
#include "support/program_process.h"
#include "support/proxy_resolver_program.h"
#include "support/test_certs.h"
#include "support/test_root.h"
#include "support/tinyproxy_process.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

using veska_test::ManagerLog;
using veska_test::ReadBytes;

// One VESKAManager child process: offscreen, message boxes and tray calls
// recorded below root, offline unless env names the loopback gateway.
class Manager : public veska_test::ProgramProcess {
 public:
  Manager(const fs::path& root, std::vector<std::string> args, std::map<std::string, std::string> env = {})
      : ProgramProcess(VESKA_MANAGER_BINARY, std::move(args), WithDefaults(root, std::move(env))) {}
  bool exited() { return WaitExit(0); }

 private:
  static std::map<std::string, std::string> WithDefaults(const fs::path& root, std::map<std::string, std::string> env) {
    std::map<std::string, std::string> all = {
        {"VESKA_ROOT", root.string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VESKA_MESSAGEBOX_LOG", (root / "messagebox.log").string()},
        {"VESKA_TRAY_HOST_LOG", (root / "tray.log").string()},
        // Offline unless the test names its loopback gateway: nothing leaves this machine.
        {"VESKA_ASSUME_CONNECTED", "0"},
    };
    for (auto& [k, v] : env) all[k] = std::move(v);
    return all;
  }
};

template <class F>
bool Eventually(F done, int timeoutMs = 90000) {
  return veska_test::Eventually(done, timeoutMs);
}

bool Listening(const fs::path& root) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(root / "run", ec))
    if (e.path().extension() == ".sock") return true;
  return false;
}

std::int64_t SecondsToNextCheck() { return CCheckUpdateScheduleManager().GetTime() - std::time(nullptr); }

}  // namespace

TEST(ManagerProcess, QuitWithoutARunningToolDoesNothing) {
  veska_test::TestRoot root;
  for (const char* arg : {"/quit", "QUIT", "-Quit"}) {
    Manager quit(root.path(), {arg});
    ASSERT_TRUE(quit.WaitExit(60000)) << arg;
    EXPECT_EQ(quit.exitCode(), 0) << arg;
  }
  // No log, no folder, no hive: nothing happened.
  EXPECT_FALSE(fs::exists(root.path() / "user" / "data"));
  EXPECT_EQ(ReadBytes(root.path() / "messagebox.log"), "");
}

TEST(ManagerProcess, QuitClosesTheRunningToolAsSwitchOrPlainWord) {
  veska_test::TestRoot root;
  for (const char* arg : {"/quit", "QUIT", "/RESIDING_ONLY /QUIT"}) {
    Manager running(root.path(), {"RESIDING_ONLY"});
    ASSERT_TRUE(Eventually([&] { return Listening(root.path()) || running.exited(); }));
    ASSERT_FALSE(running.exited());
    std::vector<std::string> args;
    std::string a = arg;
    if (a.find(' ') != std::string::npos) args = {"/RESIDING_ONLY", "/QUIT"}; else args = {a};
    Manager quit(root.path(), args);
    ASSERT_TRUE(quit.WaitExit(60000));
    EXPECT_EQ(quit.exitCode(), 0);
    ASSERT_TRUE(running.WaitExit(60000)) << arg;
    EXPECT_EQ(running.exitCode(), 0);
    std::error_code ec;
    fs::remove_all(root.path() / "run", ec);
  }
}

TEST(ManagerProcess, TwoStartsAtOnceLeaveExactlyOneRunning) {
  veska_test::TestRoot root;
  Manager a(root.path(), {"RESIDING_ONLY"});
  Manager b(root.path(), {"RESIDING_ONLY"});
  // One of them ends (after handing over, or with message 102 when the other
  // had no window yet); the other keeps running.
  ASSERT_TRUE(Eventually([&] { return a.exited() || b.exited(); }));
  Manager& ended = a.exited() ? a : b;
  Manager& running = a.exited() ? b : a;
  EXPECT_EQ(ended.exitCode(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(running.exited());
  const std::string boxes = ReadBytes(root.path() / "messagebox.log");
  if (!boxes.empty()) {
    EXPECT_NE(boxes.find("他のユーザーが使用中のため、起動できません。"), std::string::npos) << boxes;
  }

  // A third start without RESIDING_ONLY asks the running tool to open its main dialog.
  ASSERT_TRUE(Eventually([&] { return Listening(root.path()); }));
  Manager third(root.path(), {});
  ASSERT_TRUE(third.WaitExit(60000));
  EXPECT_EQ(third.exitCode(), 0);
  ASSERT_TRUE(Eventually([&] { return ManagerLog(root.path()).find("SelfUpdate Process") != std::string::npos; }));

  Manager quit(root.path(), {"QUIT"});
  ASSERT_TRUE(quit.WaitExit(60000));
  ASSERT_TRUE(running.WaitExit(60000));
}

TEST(ManagerProcess, LockHeldWithoutAWindowShowsMessage102) {
  veska_test::TestRoot root;
  // A tool of another session: it holds the lock, but its window is not
  // reachable from this session.
  Manager other(root.path(), {"RESIDING_ONLY"}, {{"XDG_SESSION_ID", "other1"}});
  ASSERT_TRUE(Eventually([&] { return Listening(root.path()) || other.exited(); }));
  ASSERT_FALSE(other.exited());
  Manager second(root.path(), {});
  ASSERT_TRUE(second.WaitExit(60000));
  EXPECT_EQ(second.exitCode(), 0);
  const std::string boxes = ReadBytes(root.path() / "messagebox.log");
  EXPECT_NE(boxes.find("caption=VESKAManager text=他のユーザーが使用中のため、起動できません。"), std::string::npos)
      << boxes;
  EXPECT_FALSE(other.exited());
  Manager quit(root.path(), {"QUIT"}, {{"XDG_SESSION_ID", "other1"}});
  ASSERT_TRUE(quit.WaitExit(60000));
  ASSERT_TRUE(other.WaitExit(60000));
}

// The tool started on a machine without its machine data folder (not
// installed: no /var/lib/veska, so no lock folder) says what is missing and
// how to make it, in a message and a log line, instead of message 102. As
// root it runs in a mount namespace whose /var/lib is empty; as another user
// only where the folder is missing anyway.
TEST(ManagerProcess, NotInstalledNamesTheMissingMachineDataFolder) {
  const bool root = ::geteuid() == 0;
  if (!root && fs::exists("/var/lib/veska")) GTEST_SKIP() << "/var/lib/veska exists and only root can hide it";
  if (root && !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare for a private /var/lib";
  char tmpl[] = "/tmp/veska-uninstalled-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path home(tmpl);
  const std::string boxes = (home / "messagebox.log").string();
  std::string manager = VESKA_MANAGER_BINARY;
  std::vector<std::string> args = {"-u", "VESKA_ROOT"};
  if (root) {
    args.insert(args.end(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                             "mount -t tmpfs tmpfs /var/lib && exec \"$0\" RESIDING_ONLY", manager});
  } else {
    args.insert(args.end(), {manager, "RESIDING_ONLY"});
  }
  veska_test::ProgramProcess start("/usr/bin/env", args,
                                   {{"HOME", home.string()},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"XDG_CONFIG_HOME", (home / "config").string()},
                                    {"XDG_RUNTIME_DIR", (home / "run").string()},
                                    {"QT_QPA_PLATFORM", "offscreen"},
                                    {"VESKA_MESSAGEBOX_LOG", boxes},
                                    {"VESKA_ASSUME_CONNECTED", "0"}});
  ASSERT_TRUE(start.WaitExit(60000));
  EXPECT_EQ(start.exitCode(), 0);
  const std::string shown = ReadBytes(boxes);
  EXPECT_EQ(shown.find("他のユーザーが使用中のため、起動できません。"), std::string::npos) << shown;
  EXPECT_NE(shown.find("管理ツールの共通データフォルダー「/var/lib/veska」がありません。パッケージをインストールするか、"
                       "scripts/install-machine-data.sh で作成してください。"),
            std::string::npos)
      << shown;
  std::string log;
  for (const auto& e : fs::recursive_directory_iterator(home / "data"))
    if (e.path().filename() == "veskam_00.log") log += ReadBytes(e.path());
  EXPECT_NE(log.find("[CKOVAManagerApp::InitInstance]The machine data folder \"/var/lib/veska\" is missing: install "
                     "the package, or make it with scripts/install-machine-data.sh."),
            std::string::npos)
      << log;
  fs::remove_all(home);
}

// A desktop user outside the administrators' group: the machine folders (the
// lock folder among them) are closed to them. Started by the autostart entry
// (RESIDING_ONLY, at every login) the tool ends with a log line only; started
// by hand it says what to run instead of message 102.
TEST(ManagerProcess, OutsideTheAdministratorsGroupSaysWhatToRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reaches every folder; the run as the plain user covers this";
  veska_test::TestRoot root;
  const fs::path machine = root.path() / "machine/Corvane/TavrinOnlineUpdateNR/Manager";
  const fs::path locks = root.path() / "locks";
  fs::create_directories(machine);
  fs::create_directories(locks);
  fs::permissions(machine, fs::perms::none);
  fs::permissions(locks, fs::perms::none);
  const std::string user = platform::ToUtf8(platform::CurrentUserName());
  const std::string group = platform::ToUtf8(platform::OwnershipOf(platform::FromUtf8(machine.string())).group);

  Manager autostart(root.path(), {"RESIDING_ONLY"});
  ASSERT_TRUE(autostart.WaitExit(60000));
  EXPECT_EQ(autostart.exitCode(), 0);
  EXPECT_EQ(ReadBytes(root.path() / "messagebox.log"), "") << "no message at every login";
  const std::string line = "[CKOVAManagerApp::InitInstance]" + user + " is not in the administrators' group " + group +
                           " (" + machine.string() + " is closed to " + user + "): run \"sudo adduser " + user + " " +
                           group + "\", then log in again.";
  EXPECT_NE(ManagerLog(root.path()).find(line), std::string::npos) << ManagerLog(root.path());

  Manager byHand(root.path(), {});
  ASSERT_TRUE(byHand.WaitExit(60000));
  EXPECT_EQ(byHand.exitCode(), 0);
  const std::string boxes = ReadBytes(root.path() / "messagebox.log");
  EXPECT_NE(boxes.find(user + " さんは管理者グループ「" + group + "」のメンバーではないため、管理ツールを使用できません。"
                       "「sudo adduser " + user + " " + group + "」を実行してから、ログインし直してください。"),
            std::string::npos)
      << boxes;
  EXPECT_EQ(boxes.find("他のユーザーが使用中のため、起動できません。"), std::string::npos) << boxes;
  fs::permissions(machine, fs::perms::owner_all);
  fs::permissions(locks, fs::perms::owner_all);
}

// A lock file that another user made (here: owned by nobody) stops nothing
// for long: the start refuses it at once, logs why and ends as when the tool
// runs in another session; it never waits on it.
TEST(ManagerProcess, InstanceLockFileOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  veska_test::TestRoot root;
  const fs::path locks = root.path() / "locks";
  fs::create_directories(locks);
  const fs::path lock = locks / "TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK.lock";
  ASSERT_TRUE(veska_fixtures::WriteText(lock.string(), ""));
  ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
  Manager start(root.path(), {"RESIDING_ONLY"});
  ASSERT_TRUE(start.WaitExit(60000));
  EXPECT_EQ(start.exitCode(), 0);
  EXPECT_NE(ManagerLog(root.path()).find("[CKOVAManagerApp::InitInstance]The instance lock cannot be opened"),
            std::string::npos)
      << ManagerLog(root.path());
  EXPECT_NE(ReadBytes(root.path() / "messagebox.log").find("他のユーザーが使用中のため、起動できません。"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// The scheduled background search against the loopback gateway.

class BackgroundSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vendor_.Start(root_.path())) << vendor_.error;
    env_ = vendor_.env;
    // The first check one second after start, the timer every second.
    WriteRegistryDword(kUpdateKey, 1, kFirstUpdateCheckIntervalValue);
    WriteRegistryDword(kUpdateKey, 1, kUpdateCheckElapseValue);
    WriteRegistryDword(kUpdateKey, 50000, kUpdateCheckIntervalValue);
    WriteRegistryDword(kUpdateKey, 7000, kUpdateCheckRetryIntervalValue);
    for (const auto& key : site_.keys) {
      WriteRegistryDword(kTargetKey, 1, platform::FromUtf8(key).c_str());
    }
  }
  std::string Tray() { return ReadBytes(root_.path() / "tray.log"); }

  veska_test::TestRoot root_;
  veska_test::LoopbackVendorSite vendor_;
  const veska_fixtures::Pki& pki_ = vendor_.pki;
  const veska_fixtures::Site& site_ = vendor_.site;
  std::unique_ptr<veska_test::GatewayProcess>& gateway_ = vendor_.gateway;
  std::map<std::string, std::string> env_;
};

TEST_F(BackgroundSearchTest, FindsTheModulesSetsTipAndBalloonAndSchedulesTheNextCheck) {
  Manager tool(root_.path(), {"RESIDING_ONLY"}, env_);
  ASSERT_TRUE(Eventually([&] { return Tray().find("[tray] balloon:") != std::string::npos || tool.exited(); }))
      << ManagerLog(root_.path()) << Tray();
  ASSERT_FALSE(tool.exited());
  const std::string tray = Tray();
  EXPECT_NE(tray.find("[tray] tip: TAVRIN オンラインアップデート for Norrel 管理ツール\\r\\nアップデート情報をチェック中です。"),
            std::string::npos)
      << tray;
  EXPECT_NE(tray.find("\\r\\n・新しいアップデートモジュールが"), std::string::npos) << tray;
  EXPECT_NE(tray.find("[tray] balloon: TAVRIN オンラインアップデート for Norrel 管理ツール | ・新しいアップデートモジュールが"),
            std::string::npos)
      << tray;
  EXPECT_NE(tray.find("こちらをクリックし、内容を確認してください。"), std::string::npos);
  const std::string log = ManagerLog(root_.path());
  EXPECT_NE(log.find("[CKOVAManagerMainWindow::processSearchUpdateInfo]Start Thread."), std::string::npos);
  // The trust overrides of the hermetic root are named once, at start.
  const std::string overrides =
      "[CKOVAManagerApp::InitInstance]Trust settings from the environment are in use (hermetic root): "
      "VESKA_EXPECTED_PUBLISHER, VESKA_VENDOR_ROOTS, VESKA_EXTRA_CA_FILE";
  const std::size_t at = log.find(overrides);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(overrides, at + 1), std::string::npos) << "one line";
  EXPECT_EQ(log.find("OnKOVAManagerPostError"), std::string::npos) << log;
  EXPECT_TRUE(Eventually([&] { return std::llabs(SecondsToNextCheck() - 50000) < 30; }, 30000))
      << SecondsToNextCheck();
  EXPECT_EQ(ReadBytes(root_.path() / "messagebox.log"), "");
  Manager quit(root_.path(), {"QUIT"});
  ASSERT_TRUE(quit.WaitExit(60000));
  ASSERT_TRUE(tool.WaitExit(60000));
}

TEST_F(BackgroundSearchTest, FailedSearchRetriesLaterAndShowsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"key table 503",
       [&] { ASSERT_TRUE(gateway_->SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", "503")); }},
      {"update information 503",
       [&] { ASSERT_TRUE(gateway_->SetFault("/download/tvupdate/nr_tavrinpro.cab", "status", "503")); }},
      {"wrong publisher", [&] { env_["VESKA_EXPECTED_PUBLISHER"] = "Someone Else Ltd."; }},
      {"gateway down", [&] { gateway_->Stop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(root_.path() / "tray.log", ec);
    c.arrange();
    Manager tool(root_.path(), {"RESIDING_ONLY"}, env_);
    ASSERT_TRUE(Eventually([&] {
      return ManagerLog(root_.path()).find("[CKOVAManagerMainWindow::OnKOVAManagerPostError] error is") !=
                 std::string::npos ||
             tool.exited();
    })) << ManagerLog(root_.path());
    ASSERT_FALSE(tool.exited());
    // The retry is stored right after the error line.
    EXPECT_TRUE(Eventually([&] { return std::llabs(SecondsToNextCheck() - 7000) < 30; }, 30000))
        << SecondsToNextCheck();
    EXPECT_EQ(Tray().find("[tray] balloon:"), std::string::npos) << Tray();
    EXPECT_EQ(ReadBytes(root_.path() / "messagebox.log"), "");
    Manager quit(root_.path(), {"QUIT"});
    ASSERT_TRUE(quit.WaitExit(60000));
    ASSERT_TRUE(tool.WaitExit(60000));
    // The next case reads a fresh log.
    fs::remove_all(root_.path() / "user" / "data", ec);
    gateway_->ClearFaults();
  }
}

// A search that meets a proxy asking for an account shows the account
// dialog from the search thread; a QUIT while that dialog waits ends the tool
// (the dialog is given up and the search sees "cancelled"), it does not hang.
TEST_F(BackgroundSearchTest, QuitWhileTheProxyAccountDialogWaitsEndsTheTool) {
  veska_test::TinyproxyProcess proxy(root_.path() / "tinyproxy", "proxyuser", "Pr0xyPass", {gateway_->port()});
  ASSERT_TRUE(proxy.Start());
  env_["https_proxy"] = proxy.Url();
  env_["no_proxy"] = "";
  env_["NO_PROXY"] = "";
  Manager tool(root_.path(), {"RESIDING_ONLY"}, env_);
  ASSERT_TRUE(Eventually([&] {
    return ManagerLog(root_.path()).find("Proxy Auth Failed. Retry...") != std::string::npos || tool.exited();
  })) << ManagerLog(root_.path());
  ASSERT_FALSE(tool.exited());
  // The dialog opens on the user-interface thread right after the 407.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(tool.exited());
  Manager quit(root_.path(), {"QUIT"});
  ASSERT_TRUE(quit.WaitExit(60000));
  EXPECT_EQ(quit.exitCode(), 0);
  ASSERT_TRUE(tool.WaitExit(10000)) << "the tool hangs with the account dialog open\n" << ManagerLog(root_.path());
  EXPECT_EQ(tool.exitCode(), 0);
  // Nothing was counted as a failed search: the search was cancelled.
  EXPECT_EQ(ManagerLog(root_.path()).find("OnKOVAManagerPostError] error is"), std::string::npos)
      << ManagerLog(root_.path());
}

// ---------------------------------------------------------------------------
// The resident tool reads the run status store that unattended runs leave:
// a failed veskactl distribute is told in one balloon and in the tool tip
// until a run succeeds.

namespace {

int Veskactl(const fs::path& root, const std::map<std::string, std::string>& env,
             const std::vector<std::string>& args) {
  std::map<std::string, std::string> all = env;
  all["VESKA_ROOT"] = root.string();
  veska_test::ProgramProcess ctl(VESKACTL_BINARY, args, all);
  return ctl.WaitExit(120000) ? ctl.exitCode() : -1;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The arguments of the autostart entry's Exec line (after the program).
std::vector<std::string> AutostartArguments() {
  const std::string entry = ReadBytes(veska_test::BinaryDir() / "VESKAManager-autostart.desktop");
  const std::size_t exec = entry.find("\nExec=");
  std::vector<std::string> args;
  if (exec == std::string::npos) return args;
  std::string line = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t end = line.find(' ', at);
    const std::string word = line.substr(at, end == std::string::npos ? end : end - at);
    if (!word.empty()) args.push_back(word);
    at = end == std::string::npos ? end : end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the installed program; the build's runs here
  return args;
}

}  // namespace

TEST_F(BackgroundSearchTest, AFailedUnattendedRunShowsOneBalloonAndTheTipUntilARunSucceeds) {
  // The status is looked at every second; no search of the tool's own.
  WriteRegistryDword(kBaloonKey, 1, kBaloonForUpdateElapseValue);
  WriteRegistryDword(kUpdateKey, 50000, kFirstUpdateCheckIntervalValue);
  const fs::path delivery = root_.path() / "delivery";
  fs::create_directories(delivery);
  ASSERT_EQ(Veskactl(root_.path(), env_, {"folders", "set", "1", (delivery / "one").string()}), 0);
  Manager tool(root_.path(), {"RESIDING_ONLY"}, env_);
  ASSERT_TRUE(Eventually([&] { return Tray().find("[tray] add") != std::string::npos || tool.exited(); })) << Tray();

  ASSERT_TRUE(gateway_->SetFault("*", "status", "503"));
  ASSERT_NE(Veskactl(root_.path(), env_, {"distribute"}), 0);
  const std::string failed = "・前回のアップデートモジュールの自動配信に失敗しました。";
  const std::string failedTip = "\\r\\n前回の自動配信に失敗しました。";
  ASSERT_TRUE(Eventually([&] { return Tray().find(failed) != std::string::npos || tool.exited(); }))
      << Tray() << ManagerLog(root_.path());
  ASSERT_FALSE(tool.exited());
  EXPECT_TRUE(Eventually([&] { return Tray().find(failedTip) != std::string::npos; })) << Tray();
  // A second failed run is no change: no second balloon.
  ASSERT_NE(Veskactl(root_.path(), env_, {"distribute"}), 0);

  gateway_->ClearFaults();
  ASSERT_EQ(Veskactl(root_.path(), env_, {"distribute"}), 0);
  // The tip loses the line once the run succeeded.
  EXPECT_TRUE(Eventually([&] {
    const std::string tray = Tray();
    const std::size_t lastTip = tray.rfind("[tray] tip: ");
    return lastTip != std::string::npos && lastTip > tray.find(failedTip) &&
           tray.find(failedTip, lastTip) == std::string::npos;
  })) << Tray();
  const std::string tray = Tray();
  EXPECT_EQ(Count(tray, failed), 1u) << tray;
  EXPECT_EQ(Count(tray, "[tray] balloon:"), 1u) << tray;
  Manager quit(root_.path(), {"QUIT"});
  ASSERT_TRUE(quit.WaitExit(60000));
  ASSERT_TRUE(tool.WaitExit(60000));
}

// Started at login by the autostart entry in a GNOME session whose proxy is
// a PAC script (GNOME's settings, no proxy variables): the first scheduled
// search reaches the gateway through the PAC's proxy.
TEST_F(BackgroundSearchTest, AtLoginTheFirstScheduledSearchGoesThroughThePacProxyOfGnomesSettings) {
  const std::vector<std::string> args = AutostartArguments();
  ASSERT_FALSE(args.empty()) << "no Exec line in the autostart entry";
  veska_test::TinyproxyProcess proxy(root_.path() / "tinyproxy", "", "", {gateway_->port()});
  ASSERT_TRUE(proxy.Start());
  const fs::path pacDir = root_.path() / "pac";
  fs::create_directories(pacDir);
  std::ofstream(pacDir / "proxy.pac") << "function FindProxyForURL(url, host) { return \"PROXY "
                                       << proxy.Url().substr(7) << "\"; }\n";
  veska_test::GatewayProcess pacServer(veska_test::GatewayProcess::Options{.root = pacDir, .plain = true});
  ASSERT_TRUE(pacServer.Start());
  const fs::path session = root_.path() / "session";
  for (const auto& [k, v] : veska_test::GnomeSessionEnvironment(session)) env_[k] = v;
  ASSERT_TRUE(veska_test::UseGnomeAutomaticProxy(session, pacServer.Url("/proxy.pac")));
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                        "no_proxy", "NO_PROXY", "DBUS_SESSION_BUS_ADDRESS"})
    ::unsetenv(v);
  env_["VESKA_PROXY_RESOLVER"] = veska_test::ProxyResolverProgram();

  Manager tool(root_.path(), args, env_);
  ASSERT_TRUE(Eventually([&] { return Tray().find("[tray] balloon:") != std::string::npos || tool.exited(); }))
      << ManagerLog(root_.path()) << Tray();
  ASSERT_FALSE(tool.exited());
  std::size_t seen = 0;
  const std::string proxyLog = proxy.LogSince(&seen);
  EXPECT_NE(proxyLog.find("CONNECT 127.0.0.1:" + std::to_string(gateway_->port())), std::string::npos) << proxyLog;
  const std::string log = ManagerLog(root_.path());
  EXPECT_NE(log.find("[Download]Proxy: " + proxy.Url() + " (system)"), std::string::npos) << log;
  EXPECT_EQ(log.find("OnKOVAManagerPostError"), std::string::npos) << log;
  Manager quit(root_.path(), {"QUIT"});
  ASSERT_TRUE(quit.WaitExit(60000));
  ASSERT_TRUE(tool.WaitExit(60000));
}
