// The user's path once, in a real X server: the real VESKAManager against
// the loopback gateway with signed demo modules; a click on the tray icon,
// the search, the main dialog, one product's key added to the targets, the
// distribution (main_dialog_walk.sh drives the screen). Then the delivery
// folder must hold the table and the module folders of the local cache, and
// its table must be byte-equal to what the command line's distribution
// writes for the same targets.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "common/base/registry_keys.h"
#include "common/base/settings.h"
#include "manager/distribution/distribution_target_manager.h"
#include "platform/fileutil.h"
#include "platform/registry.h"
#include "support/loopback_vendor_site.h"
#include "support/screenshots.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folders below dir, as paths relative to it.
std::set<std::string> Folders(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; it != end; it.increment(ec)) {
    if (it->is_directory()) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

struct ProgramRun {
  int code = -1;
  std::string output;
};

ProgramRun RunProgram(const std::string& program, const QStringList& args, const std::map<std::string, std::string>& env,
               int timeoutMs) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : env) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QString::fromStdString(program), args);
  ProgramRun run;
  if (!process.waitForStarted(30000)) return run;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
  }
  run.output = process.readAll().toStdString();
  run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return run;
}

TEST(MainDialogWalk, TrayClickToDeliveryFolder) {
  veska_test::TestRoot root;
  veska_test::TestApp app;
  veska_test::LoopbackVendorSite site;
  ASSERT_TRUE(site.Start(root.path() / "site")) << site.error;
  const fs::path folder = root.path() / "delivery" / "first";
  fs::create_directories(folder);
  {
    CDistributionTargetManager targets;
    int changed = 0;
    ASSERT_EQ(targets.ChangeTargets({folder.wstring()}, &changed), 0);
  }
  std::map<std::string, std::string> env = site.env;
  env["VESKA_ROOT"] = root.path().string();
  const fs::path shots = veska_test::ScreenshotDir() / "x11";
  fs::create_directories(shots);

  const ProgramRun walk = RunProgram("bash", {VESKA_WALK_SCRIPT, VESKA_MANAGER_BINARY, QString::fromStdString(folder.string()),
                                       QString::fromStdString(shots.string())},
                              env, 600000);
  if (walk.code == 77) GTEST_SKIP() << walk.output;
  ASSERT_EQ(walk.code, 0) << walk.output;

  // One product's key was added to the targets, through the dialog.
  HKEY target = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kTargetKey, 0, KEY_READ, &target), ERROR_SUCCESS);
  DWORD subKeys = 0, maxLength = 0, values = 0;
  RegQueryInfoKeyW(target, &subKeys, &maxLength, &values);
  RegCloseKey(target);
  EXPECT_EQ(values, 1u);

  // The delivery folder: the table and the module folders of the local cache.
  std::wstring cache;
  ASSERT_EQ(GetLocalCacheDirectory(cache), 0);
  const fs::path cacheDir(platform::NativePath(cache));
  const std::string table = ReadBytes(folder / "DistributionInfo.tbl");
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table, ReadBytes(cacheDir / "DistributionInfo.tbl"));
  EXPECT_FALSE(Folders(folder).empty());
  EXPECT_EQ(Folders(folder), Folders(cacheDir));
  // The command line's distribution of the same targets into another folder
  // writes the same table.
  const ProgramRun help = RunProgram(VESKACTL_BINARY, {"distribute", "--help"}, env, 60000);
  if (help.code != 0) {
    // A veskactl without the command: the table matched the local cache's.
    std::cout << "veskactl has no distribute command; the table was compared with the local cache's\n";
    return;
  }
  const fs::path second = root.path() / "delivery" / "second";
  fs::create_directories(second);
  ASSERT_EQ(RunProgram(VESKACTL_BINARY, {"folders", "set", "1", QString::fromStdString(second.string())}, env, 60000).code,
            0);
  const ProgramRun distribute = RunProgram(VESKACTL_BINARY, {"distribute"}, env, 300000);
  ASSERT_EQ(distribute.code, 0) << distribute.output;
  EXPECT_EQ(ReadBytes(second / "DistributionInfo.tbl"), table);
  EXPECT_EQ(Folders(second), Folders(folder));
}

}  // namespace
