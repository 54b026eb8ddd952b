// How the resident tool reacts to its self-update's result, with the real
// VESKAManager binary in a "bin" folder of a fresh VESKA_ROOT (dialogs and
// message boxes through the test switch), against the loopback gateway: 5
// closes the tool once the helper runs (a stand-in script here that records
// its arguments), 7 shows message 133 and goes on to the search, a decline
// and "nothing offered" go on without a message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_vendor_site.h"
#include "support/program_process.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

using veska_test::Eventually;
using veska_test::ManagerLog;
using veska_test::ReadBytes;
using veska_test::ProgramProcess;

TEST(ManagerSelfUpdate, TheMainWindowReactsToEachResult) {
  constexpr const char* kFailed133 = "TAVRINオンラインアップデート for Norrel 管理ツールのアップデートに失敗しました。";
  struct Case {
    const char* what;
    std::function<void(veska_fixtures::SelfUpdateOffer&, std::map<std::string, std::string>&)> arrange;
    bool helper;       // a helper stands next to the tool
    bool closes;       // 5: the tool ends by itself
    bool asked;        // dialog 131 came up
    bool failMessage;  // 7: message 133
  };
  const std::vector<Case> cases = {
      {"the helper starts: the tool ends", [](auto&, auto&) {}, true, true, true, false},
      {"no helper next to the tool: 7 and message 133", [](auto&, auto&) {}, false, false, true, true},
      {"no installer in the package: 7 and message 133",
       [](veska_fixtures::SelfUpdateOffer& m, auto&) { m.withInstaller = false; }, true, false, true, true},
      {"declined: on to the search without a message",
       [](auto&, std::map<std::string, std::string>& env) { env["VESKA_DIALOG_131_ANSWER"] = "2"; }, true, false, true,
       false},
      {"nothing offered: on to the search without asking",
       [](veska_fixtures::SelfUpdateOffer& m, auto&) { m.listed = false; }, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veska_test::TestRoot root;
    const fs::path dir = root.path();
    veska_test::LoopbackVendorSite site;
    ASSERT_TRUE(site.Start(dir, 1)) << site.error;
    std::map<std::string, std::string> env = site.env;
    veska_fixtures::SelfUpdateOffer module;
    c.arrange(module, env);
    veska_fixtures::SiteModule offered;
    std::string error;
    ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&site.site, site.pki, module, &offered, &error)) << error;

    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(VESKA_MANAGER_BINARY, bin / "VESKAManager");
    const fs::path args = dir / "helper-args";
    if (c.helper) {
      std::ofstream(bin / "RenewgateHelper") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << "'\n";
      fs::permissions(bin / "RenewgateHelper", fs::perms::owner_all);
    }
    const fs::path messages = dir / "messages.log";
    env["VESKA_ROOT"] = dir.string();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["VESKA_MESSAGEBOX_LOG"] = messages.string();
    env["VESKA_TRAY_HOST_LOG"] = (dir / "tray.log").string();

    ProgramProcess tool(bin / "VESKAManager", {}, env);
    if (c.closes) {
      ASSERT_TRUE(tool.WaitExit(120000)) << ManagerLog(dir);
      EXPECT_EQ(tool.exitCode(), 0);
      ASSERT_TRUE(Eventually([&] { return fs::exists(args) && !ReadBytes(args).empty(); }));
      // The all-users "Downloaded Files" folder lies below the machine data root.
      EXPECT_EQ(ReadBytes(args).rfind("-INI\n" + (dir / "machine").string() + "/", 0), 0u) << ReadBytes(args);
      EXPECT_NE(ReadBytes(args).find("/0002000000000001/Setup.ini\n"), std::string::npos) << ReadBytes(args);
      EXPECT_NE(ManagerLog(dir).find("[processShowMainDialog] SelfUpdateTool is executing... Terminating This Process..."),
                std::string::npos);
    } else {
      // Past the self-update: the search for the main dialog runs.
      ASSERT_TRUE(Eventually([&] { return ManagerLog(dir).find("SearchUpdateInfo Process") != std::string::npos; }))
          << ManagerLog(dir);
      EXPECT_FALSE(tool.WaitExit(0)) << "the tool stays";
      EXPECT_FALSE(fs::exists(args));
      ProgramProcess quit(bin / "VESKAManager", {"QUIT"}, env);
      EXPECT_TRUE(quit.WaitExit(60000));
      EXPECT_TRUE(tool.WaitExit(60000));
    }
    const std::string log = ReadBytes(messages);
    EXPECT_EQ(log.find("[Dialog 131]") != std::string::npos, c.asked) << log;
    EXPECT_EQ(log.find(kFailed133) != std::string::npos, c.failMessage) << log;
  }
}

}  // namespace
