// The proxy as a GNOME desktop configures it: GNOME's proxy settings in the
// user's dconf database (made with `dconf compile`, read by libproxy's
// GSettings plug-in), a PAC script served by a plain-HTTP test gateway, run
// by libproxy's PAC plug-in; no proxy variables. A list of proxies is tried
// in its order; a broken PAC (throws, never ends, not found, never answers)
// ends in a direct download within the bound, and the log says why.
#include <sys/mount.h>

#include "net/http/http_env.h"
#include "support/gnome_proxy_settings.h"
#include "support/needs_root.h"
#include "support/test_root.h"
#include "support/tinyproxy_process.h"

namespace http_test {
namespace {

class GnomePacTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    proxy_ = std::make_unique<veska_test::TinyproxyProcess>(root_.path() / "tinyproxy", "", "",
                                                              std::vector<int>{gateway().port()});
    ASSERT_TRUE(proxy_->Start());
    pacDir_ = root_.path() / "pac";
    fs::create_directories(pacDir_);
    pacServer_ = std::make_unique<veska_test::GatewayProcess>(
        veska_test::GatewayProcess::Options{.root = pacDir_, .plain = true, .port = pacPort_});
    ASSERT_TRUE(pacServer_->Start());
    // A GNOME session of the test's own: its settings below the root.
    for (const auto& [k, v] : veska_test::GnomeSessionEnvironment(root_.path())) ::setenv(k.c_str(), v.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "VESKA_PROXY_RESOLVE_TIMEOUT"})
      ::unsetenv(v);
    DownloadTest::TearDown();
  }
  // GNOME's proxy settings: automatic, with this PAC address (none: WPAD).
  void UseGnomePac(const std::string& pacUrl) {
    ASSERT_TRUE(veska_test::UseGnomeAutomaticProxy(root_.path(), pacUrl));
  }
  std::string Pac(const std::string& name, const std::string& body) {
    std::ofstream(pacDir_ / name) << "function FindProxyForURL(url, host) {\n" << body << "\n}\n";
    return pacServer_->Url("/" + name);
  }
  std::string NewProxyLog() { return proxy_->LogSince(&seen_); }
  // Downloads a small file (which succeeds, through a proxy or direct) and
  // returns what the log got meanwhile.
  std::string Download() {
    const std::size_t before = Log().size();
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 0);
    return Log().substr(before);
  }

  std::unique_ptr<veska_test::TinyproxyProcess> proxy_;
  std::unique_ptr<veska_test::GatewayProcess> pacServer_;
  int pacPort_ = 0;  // the PAC gateway's port; 0: a free one
  fs::path pacDir_;
  std::size_t seen_ = 0;
};

TEST_F(GnomePacTest, ThePacOfGnomesSettingsChoosesAndBrokenOnesGoDirect) {
  ::setenv("VESKA_PROXY_RESOLVE_TIMEOUT", "3", 1);
  const std::string tiny = proxy_->Url().substr(7);  // 127.0.0.1:PORT
  const std::string dead = "127.0.0.1:" + std::to_string(veska_test::PickFreeLoopbackPort());
  // Half of a script, then nothing more: the PAC address never finishes.
  const std::string stalls = Pac("stalls.pac", "return \"PROXY " + dead + "\";");
  ASSERT_TRUE(pacServer_->SetFault("/stalls.pac", "stall", ""));
  struct Case {
    const char* name;
    std::string pacUrl;
    bool viaProxy;
    std::string logLine, why;
  } const cases[] = {
      {"a list: the first proxy does not answer, the second does",
       Pac("list.pac", "return \"PROXY " + dead + "; PROXY " + tiny + "; DIRECT\";"), true,
       "[Download]Proxy: http://" + tiny + " (system)", "proxy http://" + dead + " cannot be reached"},
      {"DIRECT for the gateway", Pac("direct.pac", "if (host == \"127.0.0.1\") return \"DIRECT\"; return \"PROXY " +
                                                       dead + "\";"),
       false, "[Download]Proxy: none (direct) (system)", ""},
      {"a script that throws", Pac("throws.pac", "throw new Error(\"broken\");"), false,
       "[Download]Proxy: none (direct) (system)", ""},
      {"a script that never ends", Pac("loops.pac", "while (true) {}"), false,
       "[Download]Proxy: none (direct) (system, fallback)", "gave no answer within 3 seconds"},
      {"a PAC address that is not found", pacServer_->Url("/missing.pac"), false,
       "[Download]Proxy: none (direct) (system)", ""},
      {"a PAC address that never answers", stalls, false,
       "[Download]Proxy: none (direct) (system, fallback)", "gave no answer within 3 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StopProxyResolver(true);
    UseGnomePac(c.pacUrl);
    const std::string log = Download();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(NewProxyLog().find("CONNECT") != std::string::npos, c.viaProxy);
  }
}

// WPAD: with GNOME's proxy mode automatic and no PAC address, libproxy
// fetches http://wpad/wpad.dat (the name "wpad", port 80). Name and port are
// the machine's, so the test runs again (this binary, only the test below)
// in a network and mount namespace of its own: loopback only, an /etc/hosts
// of the test, the PAC gateway on port 80.
constexpr const char kInNamespace[] = "VESKA_TEST_WPAD_NAMESPACE";

TEST(WpadTest, AutomaticProxySettingsWithoutAPacAddressFindWpad) {
  VESKA_SKIP_UNLESS_ROOT("a network and mount namespace with its own hosts file and port 80");
  veska_test::TestRoot dir;
  const fs::path output = dir.path() / "namespace.log";
  const bool ran = veska_test::RunChild({"unshare", "--mount", "--net", "--", fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=GnomeWpadTest.*"},
                                        {{kInNamespace, "1"}}, output);
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(ran) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
}

class GnomeWpadTest : public GnomePacTest {
 protected:
  void SetUp() override {
    if (!std::getenv(kInNamespace)) GTEST_SKIP() << "runs only within WpadTest's namespace";
    ASSERT_TRUE(veska_test::RunChild({"ip", "link", "set", "lo", "up"}, {}, "/dev/null"));
    pacPort_ = 80;
    GnomePacTest::SetUp();
    if (HasFatalFailure()) return;
    hosts_ = root_.path() / "hosts";
    std::ofstream(hosts_) << "127.0.0.1 localhost\n";
    ASSERT_EQ(::mount(hosts_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    UseGnomePac("");
  }
  void TearDown() override {
    if (!hosts_.empty()) ::umount("/etc/hosts");
    GnomePacTest::TearDown();
  }
  // The hosts file's lines after localhost; rewritten in place (it is mounted).
  void Hosts(const std::string& lines) { std::ofstream(hosts_) << "127.0.0.1 localhost\n" << lines; }

  fs::path hosts_;
};

TEST_F(GnomeWpadTest, TheWpadNameChoosesTheProxyAndNoWpadGoesDirect) {
  const std::string tiny = proxy_->Url().substr(7);
  struct Case {
    const char* name;
    std::string hosts;
    bool wpadDat;
    bool viaProxy;
    std::string logLine;
  } const cases[] = {
      {"wpad names the PAC gateway", "127.0.0.1 wpad\n", true, true, "[Download]Proxy: http://" + tiny + " (system)"},
      {"no machine is called wpad", "", true, false, "[Download]Proxy: none (direct) (system)"},
      {"wpad has no wpad.dat", "127.0.0.1 wpad\n", false, false, "[Download]Proxy: none (direct) (system)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StopProxyResolver(true);
    Hosts(c.hosts);
    if (c.wpadDat) {
      Pac("wpad.dat", "return \"PROXY " + tiny + "; DIRECT\";");
    } else {
      fs::remove(pacDir_ / "wpad.dat");
    }
    const std::string log = Download();
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(NewProxyLog().find("CONNECT") != std::string::npos, c.viaProxy);
  }
}

}  // namespace
}  // namespace http_test
