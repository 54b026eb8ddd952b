// The whole self-update with the three real programs installed side by side
// in a "bin" folder of a fresh VESKA_ROOT: a resident VESKAManager is
// offered a newer veskamanager module by the loopback gateway; dialog 131 is
// confirmed and dialog 132 downloads (both through the message-box test
// switch); the tool writes the instruction file, starts RenewgateHelper and
// ends; the helper waits for the tool's lock and runs Renewgate, which runs
// the test installer from the verified package, records the update in the
// machine hive and shows its completion dialog; the helper starts the tool
// again, and the new process holds the tool's lock.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "common/base/registry_keys.h"
#include "common/mutex_lock.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/loopback_vendor_site.h"
#include "support/program_process.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

using veska_test::Eventually;
using veska_test::ManagerLog;
using veska_test::ProgramProcess;
using veska_test::ReadBytes;

// Every process whose program file is program (the tool restarted by the
// helper is no child of this test).
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && exe == program) pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

bool ToolLockHeld() {
  CMutexLock lock(kManagerLockName);
  if (!lock.IsOpened()) return false;
  if (lock.Lock(0)) {
    lock.Unlock();
    return false;
  }
  return true;
}

// The site offers the management tool's update: a vendor-signed package
// whose installer is the test installer, as version (which it "installs").
void OfferUpdate(veska_test::LoopbackVendorSite& site, const fs::path& dir, const std::string& version,
                 veska_fixtures::SelfUpdateOffer* module) {
  veska_fixtures::SelfUpdatePackageOptions package;
  package.installerProgram = VESKA_TEST_INSTALLER;
  package.version = version;
  package.exitCode = 0;
  package.record = (dir / "installer-record").string();
  package.installed = (dir / "installed-version").string();
  module->version = version;
  module->package = (dir / "package.exe").string();
  std::string error;
  ASSERT_TRUE(veska_fixtures::MakeSelfUpdatePackage(module->package, site.pki.vendor, package, &error)) << error;
  ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&site.site, site.pki, *module, nullptr, &error)) << error;
}

// The three programs side by side in dir/bin, as installed; the tool's path.
fs::path InstallPrograms(const fs::path& dir) {
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const auto& [from, name] : {std::pair{std::string(VESKA_MANAGER_BINARY), "VESKAManager"},
                                   std::pair{std::string(VESKA_HELPER_BINARY), "RenewgateHelper"},
                                   std::pair{std::string(VESKA_UPDATER_BINARY), "Renewgate"}})
    fs::copy_file(from, bin / name);
  return bin / "VESKAManager";
}

// The programs' environment: the site, the hermetic root, dialogs and
// message boxes recorded in messages.
std::map<std::string, std::string> ProgramEnvironment(const veska_test::LoopbackVendorSite& site, const fs::path& dir,
                                                      const fs::path& messages) {
  std::map<std::string, std::string> env = site.env;
  env["VESKA_ROOT"] = dir.string();
  env["QT_QPA_PLATFORM"] = "offscreen";
  env["VESKA_MESSAGEBOX_LOG"] = messages.string();
  env["VESKA_TRAY_HOST_LOG"] = (dir / "tray.log").string();
  // As root the helper starts the updater directly; a plain user has no
  // polkit agent here, so the test lets the helper skip the elevation.
  if (::geteuid() != 0) env["VESKA_UPDATER_NO_ELEVATION"] = "1";
  ::unsetenv("XDG_SESSION_ID");
  return env;
}

// Ends the restarted tool (QUIT, then by force if it is still there).
void QuitTool(const fs::path& tool, const std::map<std::string, std::string>& env) {
  ProgramProcess quit(tool, {"QUIT"}, env);
  quit.WaitExit(60000);
  if (!Eventually([&] { return ProcessesOf(tool).empty(); }, 20000))
    for (pid_t pid : ProcessesOf(tool)) ::kill(pid, SIGKILL);
  EXPECT_TRUE(Eventually([&] { return !ToolLockHeld(); }, 20000));
}

// A fresh root with the loopback site offering the tool's update as a
// version, and the three programs installed.
class SelfUpdateEndToEnd : public ::testing::Test {
 protected:
  void Prepare(const std::string& version) {
    ASSERT_TRUE(site.Start(dir, 1)) << site.error;
    ASSERT_NO_FATAL_FAILURE(OfferUpdate(site, dir, version, &module));
    tool = InstallPrograms(dir);
    env = ProgramEnvironment(site, dir, messages);
  }

  veska_test::TestRoot root;
  const fs::path dir = root.path();
  veska_test::LoopbackVendorSite site;
  veska_fixtures::SelfUpdateOffer module;
  fs::path tool;
  const fs::path messages = dir / "messages.log";
  std::map<std::string, std::string> env;
};

TEST_F(SelfUpdateEndToEnd, FromTheOfferedModuleToTheRestartedToolWithTheRecord) {
  ASSERT_NO_FATAL_FAILURE(Prepare("2.0.0.0"));

  // The resident tool, started as at log-in without RESIDING_ONLY: it checks
  // for its own update before it opens the main dialog.
  ProgramProcess first(tool, {}, env);
  ASSERT_TRUE(first.WaitExit(120000)) << ReadBytes(messages) << ManagerLog(dir);
  EXPECT_EQ(first.exitCode(), 0) << ManagerLog(dir);
  std::string log = ReadBytes(messages);
  EXPECT_NE(log.find("[Dialog 131] caption=TAVRINオンラインアップデート for Norrel 管理ツール version=2.0.0.0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Dialog 132] caption="), std::string::npos) << log;

  // The instruction file next to the expanded installer.
  const std::wstring idText = platform::Format(L"%016I64x", module.id);
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "installed-version"); })) << ReadBytes(messages) << ManagerLog(dir);
  EXPECT_EQ(ReadBytes(dir / "installed-version"), "2.0.0.0\n");
  const std::string record = ReadBytes(dir / "installer-record");
  EXPECT_NE(record.find("args=/S|/N"), std::string::npos) << record;

  // The record in the machine hive, the completion dialog, the tool again.
  ASSERT_TRUE(Eventually([&] {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kInstalledSelfUpdateRecordsKey) + L"\\" + idText;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }));
  ASSERT_TRUE(Eventually([&] { return ReadBytes(messages).find("[Dialog 129]") != std::string::npos; }))
      << ReadBytes(messages);
  ASSERT_TRUE(Eventually([&] { return !ProcessesOf(tool).empty() && ToolLockHeld(); })) << ReadBytes(messages);
  log = ReadBytes(messages);
  EXPECT_EQ(log.find("更新できませんでした"), std::string::npos) << "no failure message: " << log;

  // The restarted tool finds its update installed and does not offer it again.
  EXPECT_TRUE(Eventually([&] {
    return ManagerLog(dir).find("[UpdateSelf]There is not self-update information.") != std::string::npos;
  })) << ManagerLog(dir);
  EXPECT_EQ(ReadBytes(messages).find("[Dialog 131]", log.find("[Dialog 131]") + 1), std::string::npos);

  QuitTool(tool, env);
}

// The updater refuses the package (the signed update information offers a
// version that is not newer than the installed programs): the helper says
// which check refused it and records the refusal, starts the tool again, and
// the restarted tool does not ask again while the update information is the
// same; it goes on to its search, runs, and its log says why.
TEST_F(SelfUpdateEndToEnd, ARefusedUpdateIsNotOfferedAgainAndTheLogSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(Prepare("0.9.0.0"));  // older than the installed programs

  ProgramProcess first(tool, {}, env);
  ASSERT_TRUE(first.WaitExit(120000)) << ReadBytes(messages) << ManagerLog(dir);
  EXPECT_EQ(first.exitCode(), 0) << ManagerLog(dir);

  // The helper's message says which check refused the package.
  ASSERT_TRUE(Eventually([&] { return ReadBytes(messages).find("更新できませんでした") != std::string::npos; }))
      << ReadBytes(messages);
  EXPECT_NE(ReadBytes(messages).find("インストール済みのバージョンより新しくありません"), std::string::npos)
      << ReadBytes(messages);
  // The restarted tool runs, skips the offer with the reason in its log and
  // goes on to its search; it never asks a second time.
  const std::string skipped = "[UpdateSelf]Renewgate refused the update " + platform::ToUtf8(platform::Format(L"%016I64x", module.id));
  ASSERT_TRUE(Eventually([&] { return ManagerLog(dir).find(skipped) != std::string::npos; })) << ManagerLog(dir);
  EXPECT_NE(ManagerLog(dir).find("not newer than the installed version"), std::string::npos) << ManagerLog(dir);
  ASSERT_TRUE(Eventually([&] {
    const std::string log = ManagerLog(dir);
    return log.find("SearchUpdateInfo Process", log.find(skipped)) != std::string::npos;
  })) << ManagerLog(dir);
  ASSERT_TRUE(Eventually([&] { return !ProcessesOf(tool).empty() && ToolLockHeld(); })) << ReadBytes(messages);
  const std::string boxes = ReadBytes(messages);
  const std::size_t asked = boxes.find("[Dialog 131]");
  EXPECT_NE(asked, std::string::npos) << boxes;
  EXPECT_EQ(boxes.find("[Dialog 131]", asked + 1), std::string::npos) << "asked once: " << boxes;
  EXPECT_FALSE(fs::exists(dir / "installer-record")) << "the refused installer never ran";

  QuitTool(tool, env);
}

}  // namespace
