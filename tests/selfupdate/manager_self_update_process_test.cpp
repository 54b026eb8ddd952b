// How the resident tool reacts to its self-update's result, with the real
// VESKAManager binary in a "bin" folder of a fresh VESKA_ROOT (dialogs and
// message boxes through the test switch), against the loopback gateway: 5
// closes the tool once the helper runs (a stand-in script here that records
// its arguments), 7 shows message 133 and goes on to the search, a decline
// and "nothing offered" go on without a message.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/loopback_vendor_site.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ManagerLog(const fs::path& root) {
  std::string text;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root / "user", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".log") text += ReadText(it->path());
  return text;
}

template <class F>
bool Eventually(F done, int timeoutMs = 120000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class Tool {
 public:
  Tool(const fs::path& program, std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::unsetenv("XDG_SESSION_ID");
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string name = program.string();
      argv.push_back(name.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(name.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Tool() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool WaitExit(int timeoutMs) {
    return Eventually(
        [&] {
          if (exited_) return true;
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exited_ = true;
          exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeoutMs);
  }
  int exitCode() const { return exitCode_; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
};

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

    Tool tool(bin / "VESKAManager", {}, env);
    if (c.closes) {
      ASSERT_TRUE(tool.WaitExit(120000)) << ManagerLog(dir);
      EXPECT_EQ(tool.exitCode(), 0);
      ASSERT_TRUE(Eventually([&] { return fs::exists(args) && !ReadText(args).empty(); }));
      // The all-users "Downloaded Files" folder lies below the machine data root.
      EXPECT_EQ(ReadText(args).rfind("-INI\n" + (dir / "machine").string() + "/", 0), 0u) << ReadText(args);
      EXPECT_NE(ReadText(args).find("/0002000000000001/Setup.ini\n"), std::string::npos) << ReadText(args);
      EXPECT_NE(ManagerLog(dir).find("[processShowMainDialog] SelfUpdateTool is executing... Terminating This Process..."),
                std::string::npos);
    } else {
      // Past the self-update: the search for the main dialog runs.
      ASSERT_TRUE(Eventually([&] { return ManagerLog(dir).find("SearchUpdateInfo Process") != std::string::npos; }))
          << ManagerLog(dir);
      EXPECT_FALSE(tool.WaitExit(0)) << "the tool stays";
      EXPECT_FALSE(fs::exists(args));
      Tool quit(bin / "VESKAManager", {"QUIT"}, env);
      EXPECT_TRUE(quit.WaitExit(60000));
      EXPECT_TRUE(tool.WaitExit(60000));
    }
    const std::string log = ReadText(messages);
    EXPECT_EQ(log.find("[Dialog 131]") != std::string::npos, c.asked) << log;
    EXPECT_EQ(log.find(kFailed133) != std::string::npos, c.failMessage) << log;
  }
}

}  // namespace
