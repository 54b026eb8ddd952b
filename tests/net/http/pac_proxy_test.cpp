// The proxy as a GNOME desktop configures it: GNOME's proxy settings in the
// user's dconf database (made with `dconf compile`, read by libproxy's
// GSettings plug-in), a PAC script served by a plain-HTTP test gateway, run
// by libproxy's PAC plug-in; no proxy variables. A list of proxies is tried
// in its order; a broken PAC (throws, never ends, not found, never answers)
// ends in a direct download within the bound, and the log says why.
#include "net/http/http_env.h"
#include "support/kerberos_squid.h"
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
        veska_test::GatewayProcess::Options{.root = pacDir_, .plain = true});
    ASSERT_TRUE(pacServer_->Start());
    // A GNOME session of the test's own: its settings below the root.
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    fs::create_directories(root_.path() / "runtime");
    fs::permissions(root_.path() / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root_.path() / "runtime").c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CURRENT_DESKTOP", "VESKA_PROXY_RESOLVE_TIMEOUT"})
      ::unsetenv(v);
    DownloadTest::TearDown();
  }
  // GNOME's proxy settings: automatic, with this PAC address, no hosts
  // ignored (GNOME's default ignores 127.0.0.0/8, where the gateway is).
  void UseGnomePac(const std::string& pacUrl) {
    const fs::path keys = root_.path() / "dconf-keys";
    fs::create_directories(keys);
    std::ofstream(keys / "proxy") << "[system/proxy]\nmode='auto'\nautoconfig-url='" << pacUrl
                                  << "'\nignore-hosts=@as []\n";
    const fs::path db = root_.path() / "config" / "dconf" / "user";
    fs::create_directories(db.parent_path());
    ASSERT_TRUE(veska_test::RunChild({"dconf", "compile", db.string(), keys.string()}, {},
                                     root_.path() / "dconf.log"));
  }
  std::string Pac(const std::string& name, const std::string& body) {
    std::ofstream(pacDir_ / name) << "function FindProxyForURL(url, host) {\n" << body << "\n}\n";
    return pacServer_->Url("/" + name);
  }
  std::string NewProxyLog() { return proxy_->LogSince(&seen_); }

  std::unique_ptr<veska_test::TinyproxyProcess> proxy_;
  std::unique_ptr<veska_test::GatewayProcess> pacServer_;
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
    const std::size_t before = Log().size();
    CHttpAccessor accessor;
    std::wstring local;
    EXPECT_EQ(accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 0);
    const std::string log = Log().substr(before);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(NewProxyLog().find("CONNECT") != std::string::npos, c.viaProxy);
  }
}

}  // namespace
}  // namespace http_test
