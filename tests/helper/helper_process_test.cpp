// RenewgateHelper as a child process with the real Renewgate next to it, a
// stand-in management tool and signed test packages whose installer
// records its runs.
#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "common/base/registry_keys.h"
#include "common/mutex_lock.h"
#include "platform/registry.h"
#include "support/self_update_programs.h"

namespace {

using veska_test::SelfUpdatePrograms;

// A second process that holds a named lock until it is ended.
class LockHolder {
 public:
  // True means that the child has printed its LOCKED line, so another process holds the lock
  // before the test goes on. A child that does not start within 5 seconds or prints nothing for 15
  // seconds gives false.
  bool Take(const char* name) {
    process_.start(COMMON_LOCK_HOLDER, {name});
    if (!process_.waitForStarted(5000) || !process_.waitForReadyRead(15000)) return false;
    return process_.readLine().startsWith("LOCKED");
  }
  // Closing the child's input is the request to end. If it has not ended after 5 seconds it is
  // killed, and the last wait collects it so that the lock is free before the next test.
  ~LockHolder() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
};

// Looks for one fixed record and compares its caption as well, so a key that is there with another
// caption counts as no record. The Japanese text also shows that non-ASCII characters come through
// the instruction file and the registry unchanged.
bool RecordExists() {
  std::wstring caption;
  return platform::RegReadString(HKEY_LOCAL_MACHINE, std::wstring(kInstalledSelfUpdateRecordsKey) + L"\\00020000000000a1",
                                 L"CaptionName", &caption) == ERROR_SUCCESS &&
         caption == L"管理ツール";
}

class HelperProcessTest : public ::testing::Test {
 protected:
  // Each test gets its own p. A failed assertion in SetUp makes gtest skip the test body, so the
  // tests can rely on a started p.
  void SetUp() override { ASSERT_TRUE(p.Start()) << p.error; }
  SelfUpdatePrograms p;
};

TEST_F(HelperProcessTest, CommandLinesAndUpdaterResults) {
  enum Args { kSwitch, kLowerCase, kSlashSwitch, kPathOnly, kMissingFile, kTamperedKey };
  enum Pack { kVendor, kTampered, kOtherPublisher };
  // One row per run of the helper. The two message counts are kept apart because they tell which
  // program reported the failure: a changed package gives 1 and 0, a missing instruction file 1
  // and 1.
  struct Case {
    const char* what;
    Args args;
    unsigned installerExit;
    Pack pack;
    int helperMessages, updaterMessages, installerRuns;
    bool record;
  } cases[] = {
      {"installer succeeds", kSwitch, 0, kVendor, 0, 0, 1, true},
      {"installer asks for a restart (3010)", kSwitch, 3010, kVendor, 0, 0, 1, true},
      {"installer fails", kSwitch, 1, kVendor, 1, 0, 1, false},
      {"switch in lower case", kLowerCase, 0, kVendor, 0, 0, 1, true},
      {"switch with a slash", kSlashSwitch, 0, kVendor, 0, 0, 1, true},
      {"path without the switch", kPathOnly, 0, kVendor, 1, 0, 0, false},
      {"instruction file missing (102 twice)", kMissingFile, 0, kVendor, 1, 1, 0, false},
      {"instruction file names another key", kTamperedKey, 0, kVendor, 1, 1, 0, false},
      {"package changed after signing", kSwitch, 0, kTampered, 1, 0, 0, false},
      {"package of another publisher", kSwitch, 0, kOtherPublisher, 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts clean.
    std::filesystem::remove(p.messageLog);
    // The traces of the last run have to go, or the counts below would add up over the cases.
    std::filesystem::remove(p.installerRecord);
    std::filesystem::remove(p.managerStarted);
    // The third case expects no record right after two cases that leave one, so the registry is
    // cleared as well as the files.
    platform::RegDeleteTree(HKEY_LOCAL_MACHINE, kInstalledUpdateInfoKey);

    std::string package = p.Package(c.installerExit, c.pack == kOtherPublisher ? &p.pki.otherOrg : nullptr);
    ASSERT_FALSE(package.empty()) << p.error;
    // The byte is changed in a copy, and package then names that copy. The instructions below are
    // therefore made for the changed file, and the properly signed one stays as it was.
    if (c.pack == kTampered) {
      const std::string copy = package + ".tampered";
      ASSERT_TRUE(veska_fixtures::CopyFile(package, copy));
      ASSERT_TRUE(veska_fixtures::FlipByte(copy, 0x400));
      package = copy;
    }
    CSelfUpdateInfo info = p.OfferedInstructions(package);
    // Has to come before WriteInstructions, which puts info into the file that the helper is
    // given.
    if (c.args == kTamperedKey) info.SetKey(L"veskaclient");
    const QString ini = QString::fromStdString(p.WriteInstructions(info));
    QStringList args;
    switch (c.args) {
      case kSwitch: case kTamperedKey: args = {"-INI", ini}; break;
      case kLowerCase: args = {"-ini", ini}; break;
      case kSlashSwitch: args = {"/INI", ini}; break;
      case kPathOnly: args = {ini}; break;
      // The instructions were written under ini, so the longer name leads to no file.
      case kMissingFile: args = {"-INI", ini + ".missing"}; break;
    }

    const veska_test::ProgramRun run = p.RunHelper(args);
    ASSERT_TRUE(run.finished);
    // The helper ends with 0 in the failing cases too; a failure shows in the messages, the
    // installer runs and the record.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(p.ManagerStarted()) << "the tool is started again in every case";
    EXPECT_EQ(p.HelperMessages(), c.helperMessages);
    EXPECT_EQ(p.UpdaterMessages(), c.updaterMessages);
    EXPECT_EQ(p.InstallerRuns(), c.installerRuns);
    EXPECT_EQ(RecordExists(), c.record);
    // The completion dialog goes with the record: one when the update was recorded, none
    // otherwise. An installer that ran and failed gives no dialog.
    EXPECT_EQ(p.CompletionDialogs(), c.record ? 1 : 0);
    // Without a run there is no installer record to read, because it was removed at the start of
    // the case.
    if (c.installerRuns) {
      const std::string record = SelfUpdatePrograms::ReadText(p.installerRecord);
      EXPECT_NE(record.find("args=/S|/N from="), std::string::npos) << record;
      // The installer must run under the same effective user as this test.
      EXPECT_NE(record.find("uid=" + std::to_string(::geteuid())), std::string::npos) << record;
    }
  }
}

// A vendor-signed package that is not the offered one (grown or picked to
// the offered size): the updater refuses it, nothing runs, nothing is
// recorded, and the helper shows message 102 and starts the tool again.
TEST_F(HelperProcessTest, PackageThatIsNotTheOfferedOneEndsWithMessage102) {
  const std::vector<SelfUpdatePrograms::StandIn> standIns = p.StandIns();
  // With an empty list the loop would check nothing and the test would still pass.
  ASSERT_FALSE(standIns.empty()) << p.error;
  for (const SelfUpdatePrograms::StandIn& s : standIns) {
    if (s.check.empty()) continue;
    SCOPED_TRACE(s.what);
    std::filesystem::remove(p.messageLog);
    std::filesystem::remove(p.installerRecord);
    std::filesystem::remove(p.managerStarted);
    platform::RegDeleteTree(HKEY_LOCAL_MACHINE, kInstalledUpdateInfoKey);
    CSelfUpdateInfo info = SelfUpdatePrograms::Instructions(s.package, (p.root.path() / "downloaded").string());
    info.SetUpdateInfoPath(platform::FromUtf8(p.Offer(s.offered, "2.0.0.0")).c_str());
    const veska_test::ProgramRun run = p.RunHelper({"-INI", QString::fromStdString(p.WriteInstructions(info))});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(p.ManagerStarted());
    EXPECT_EQ(p.HelperMessages(), 1);
    EXPECT_EQ(p.UpdaterMessages(), 0);
    EXPECT_EQ(p.InstallerRuns(), 0);
    EXPECT_FALSE(RecordExists());
  }
}

// The lock is held by another process for the whole test, so the helper waits its 1500 ms and
// gives up: no installer, no message and no restart, since the tool it would start is still
// running.
TEST_F(HelperProcessTest, ToolThatDoesNotEndStopsTheHelperWithoutUpdateOrRestart) {
  LockHolder tool;
  ASSERT_TRUE(tool.Take("TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK"));
  p.env.insert("VESKA_HELPER_TOOL_WAIT_MS", "1500");
  const std::string ini = p.WriteInstructions(p.Package(0));
  const veska_test::ProgramRun run = p.RunHelper({"-INI", QString::fromStdString(ini)});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitStatus, 0);
  // Slightly less than the 1.5 seconds set above, to leave room for timer rounding. A helper that
  // did not wait at all would fail here.
  EXPECT_GE(run.seconds, 1.4);
  EXPECT_FALSE(p.ManagerStarted(1000));
  EXPECT_EQ(p.InstallerRuns(), 0);
  EXPECT_EQ(p.HelperMessages() + p.UpdaterMessages(), 0);
}

TEST_F(HelperProcessTest, HelperHoldsTheToolLockWhileTheUpdaterRuns) {
  // The installer records its run and then keeps running for a while.
  const std::string ini = p.WriteInstructions(p.Package(0, nullptr, "2.0.0.0", 3000));
  // Started directly and not with RunHelper, which hands back a finished run; this test has to
  // look at the lock in the middle of one.
  QProcess helper;
  helper.setProcessEnvironment(p.env);
  helper.start(QString::fromStdString((p.bin / "RenewgateHelper").string()), {"-INI", QString::fromStdString(ini)});
  ASSERT_TRUE(helper.waitForStarted(5000));
  // Polls for up to 20 seconds (400 times 50 ms). The run is recorded before the installer's 3
  // seconds of waiting, so the lock is probed while the updater is still busy.
  for (int i = 0; i < 400 && p.InstallerRuns() == 0; ++i) ::usleep(50000);
  ASSERT_EQ(p.InstallerRuns(), 1);
  {
    CMutexLock tool;
    EXPECT_EQ(tool.Lock(0), 0) << "a tool started during the update must find the lock taken";
  }
  ASSERT_TRUE(helper.waitForFinished(60000));
  EXPECT_TRUE(p.ManagerStarted());
  CMutexLock tool;
  // Lock gives 1 when the lock was taken and 0 when it was not. Once the helper has ended, the
  // lock must be free again within 3 seconds.
  EXPECT_EQ(tool.Lock(3000), 1);
}

TEST_F(HelperProcessTest, SecondHelperEndsAtOnceWhileOneRuns) {
  // Holding the tool lock keeps the first helper waiting, and with it the helper lock that the
  // second one is to run into.
  LockHolder tool;
  ASSERT_TRUE(tool.Take("TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK"));
  p.env.insert("VESKA_HELPER_TOOL_WAIT_MS", "15000");
  const std::string ini = p.WriteInstructions(p.Package(0));
  QProcess first;
  first.setProcessEnvironment(p.env);
  first.start(QString::fromStdString((p.bin / "RenewgateHelper").string()), {"-INI", QString::fromStdString(ini)});
  ASSERT_TRUE(first.waitForStarted(5000));
  // The first one holds the helper lock and waits for the tool.
  for (int i = 0; i < 100; ++i) {
    // A failed try shows that the first helper has the lock. A successful one means that it is not
    // there yet, so the lock is given back at once; keeping it would shut out the first helper.
    // The loop goes on for about 5 seconds.
    CMutexLock probe(kSelfUpdateHelperLockName);
    if (!probe.Lock(0)) break;
    probe.Unlock();
    ::usleep(50000);
  }
  const veska_test::ProgramRun second = p.RunHelper({"-INI", QString::fromStdString(ini)});
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitStatus, 0);
  // 12 seconds lies between the 3-second try and the 15-second wait set above, so even on a slow
  // machine the time tells which of the two ended the helper.
  EXPECT_LT(second.seconds, 12.0) << "ends after its 3-second try, not after the tool's wait";
  EXPECT_FALSE(p.ManagerStarted(500));
  EXPECT_EQ(p.InstallerRuns(), 0);
  // Killed while the tool lock is still held. With that lock free, the first helper would go on
  // and run the update.
  first.kill();
  first.waitForFinished(5000);
}

// Ends every process whose program file is program (a tool the helper started).
void KillProgram(const std::filesystem::path& program) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Folders in /proc whose names are all digits are processes; the other entries are skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A link that cannot be read gives an empty path, which matches nothing, so processes of other
    // users and those that have just ended are passed over. The program file must still be in
    // place: Linux adds a suffix to the link of a deleted one.
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program) ::kill(std::stoi(pid), SIGKILL);
  }
}

TEST_F(HelperProcessTest, RestartsTheRealToolWhichThenHoldsItsLock) {
  const std::filesystem::path tool = p.bin / "VESKAManager";
  std::filesystem::copy_file(VESKA_MANAGER_BINARY, tool, std::filesystem::copy_options::overwrite_existing);
  p.env.insert("VESKA_TRAY_HOST_LOG", QString::fromStdString((p.root.path() / "tray.log").string()));
  p.env.insert("VESKA_ASSUME_CONNECTED", "0");  // nothing leaves this machine
  p.env.remove("XDG_SESSION_ID");
  const std::string ini = p.WriteInstructions(p.Package(0));
  const veska_test::ProgramRun run = p.RunHelper({"-INI", QString::fromStdString(ini)});
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(p.InstallerRuns(), 1);
  EXPECT_TRUE(RecordExists());
  bool held = false;
  for (int i = 0; i < 200 && !held; ++i) {
    CMutexLock probe;
    held = probe.Lock(0) == 0;
    if (!held) {
      // The probe has taken the lock itself and must let go before the pause, or the starting tool
      // would find it taken and take this test for a running instance.
      probe.Unlock();
      ::usleep(100000);
    }
  }
  EXPECT_TRUE(held) << "the restarted tool takes its single-instance lock";
  // A second start with QUIT tells the running tool to end. The loop below then waits up to 20
  // seconds until a probe can take the lock.
  const veska_test::ProgramRun quit = p.Run("VESKAManager", {"QUIT"}, 30000);
  EXPECT_TRUE(quit.finished);
  bool freed = false;
  for (int i = 0; i < 200 && !freed; ++i) {
    CMutexLock probe;
    freed = probe.Lock(0) == 1;
    if (!freed) ::usleep(100000);
  }
  EXPECT_TRUE(freed) << "QUIT ends the restarted tool";
  // Ends a tool that did not obey QUIT, so that it does not outlive the test.
  KillProgram(tool);
}

// Without root the updater goes through pkexec. A stand-in pkexec on PATH
// shows the command line and plays polkit's refusal and consent.
TEST_F(HelperProcessTest, NotRootStartsTheUpdaterThroughPkexec) {
  if (::geteuid() == 0) GTEST_SKIP() << "root starts the updater directly";
  const std::filesystem::path fakeBin = p.root.path() / "fake-pkexec";
  std::filesystem::create_directories(fakeBin);
  const std::string argvLog = (p.root.path() / "pkexec-argv").string();
  p.env.remove("VESKA_UPDATER_NO_ELEVATION");
  p.env.insert("PATH", QString::fromStdString(fakeBin.string()) + ":" + p.env.value("PATH"));
  const std::string ini = p.WriteInstructions(p.Package(0));
  // 126 and 127 are the codes with which pkexec itself reports that no authorization was given.
  for (int answer : {126, 127, -1}) {
    SCOPED_TRACE(answer);
    std::filesystem::remove(p.messageLog);
    std::filesystem::remove(p.managerStarted);
    std::filesystem::remove(argvLog);
    // -1: consent given, pkexec runs the program.
    const std::string body = answer < 0 ? "exec \"$@\"\n" : "exit " + std::to_string(answer) + "\n";
    // printf repeats its format for each argument, so the log has one argument per line. With
    // consent, exec replaces the shell by the updater, whose exit code then reaches the helper as
    // that of pkexec.
    ASSERT_TRUE(veska_fixtures::WriteText((fakeBin / "pkexec").string(),
                                          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argvLog + "'\n" + body));
    std::filesystem::permissions(fakeBin / "pkexec", std::filesystem::perms::owner_all);
    const veska_test::ProgramRun run = p.RunHelper({"-INI", QString::fromStdString(ini)});
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(p.ManagerStarted());
    // The whole text is compared, so an extra option or a changed order fails as well. The updater
    // is named by its full path.
    EXPECT_EQ(SelfUpdatePrograms::ReadText(argvLog), (p.bin / "Renewgate").string() + "\n-INI\n" + ini + "\n");
    EXPECT_EQ(p.HelperMessages(), answer < 0 ? 0 : 1) << "a refusal counts as an updater that cannot start";
  }
}

}  // namespace
