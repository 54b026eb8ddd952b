// Which proxy a download goes through: the system's configuration through
// libproxy (here the proxy variables), the machine setting that forces one
// proxy or none, the bound on a resolver that does not answer, and the one
// log line per download that names the proxy and its authentication.
#include <sys/stat.h>

#include "common/base/registry_keys.h"
#include "net/http/http_env.h"
#include "support/reg_values.h"
#include "support/tinyproxy_process.h"

namespace http_test {
namespace {

class ProxyRouteTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    open_ = std::make_unique<veska_test::TinyproxyProcess>(root_.path() / "tinyproxy", "", "",
                                                             std::vector<int>{gateway().port()});
    ASSERT_TRUE(open_->Start());
  }
  int Run() {
    CHttpAccessor accessor;
    std::wstring local;
    return accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr);
  }
  // What the proxy's log got since the last call.
  std::string NewProxyLog() { return open_->LogSince(&seen_); }
  std::string NewLog() {
    std::string text = Log();
    std::string fresh = text.substr(std::min(logSeen_, text.size()));
    logSeen_ = text.size();
    return fresh;
  }
  // A resolver program of the test's own (a shell script).
  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = root_.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  std::unique_ptr<veska_test::TinyproxyProcess> open_;
  std::size_t seen_ = 0;
  std::size_t logSeen_ = 0;
};

TEST_F(ProxyRouteTest, TheSystemConfigurationOrTheMachineSettingChoosesTheProxy) {
  const std::string proxy = open_->Url();
  const std::string closed = "http://127.0.0.1:" + std::to_string(veska_test::PickFreeLoopbackPort());
  struct Case {
    const char* name;
    std::string httpsProxy, noProxy, setting, resolver;
    bool viaProxy;
    std::string logLine;
  } const cases[] = {
      {"the proxy variable, through libproxy", proxy, "", "", "", true,
       "[Download]Proxy: " + proxy + " (system), authentication: none"},
      {"the bypass list of the environment", proxy, "127.0.0.1", "", "", false,
       "[Download]Proxy: none (direct) (system), authentication: none"},
      {"a fixed proxy set for the machine, over the environment", closed, "", proxy.substr(7), "", true,
       "[Download]Proxy: " + proxy + " (fixed setting), authentication: none"},
      {"no proxy set for the machine, over the environment", closed, "", "DIRECT", "", false,
       "[Download]Proxy: none (direct) (no-proxy setting), authentication: none"},
      {"no resolver installed: libcurl reads the variable", proxy, "", "", "/nonexistent/resolver", true,
       "[Download]Proxy: " + proxy + " (environment), authentication: none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StopProxyResolver(true);
    ::setenv("https_proxy", c.httpsProxy.c_str(), 1);
    ::setenv("no_proxy", c.noProxy.c_str(), 1);
    ::setenv("VESKA_PROXY_RESOLVER",
             c.resolver.empty() ? veska_test::ProxyResolverProgram().c_str() : c.resolver.c_str(), 1);
    ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, kNetworkKey, L"ProxyServer",
                                      veska_test::RegString(platform::FromUtf8(c.setting))),
              ERROR_SUCCESS);
    EXPECT_EQ(Run(), 0);
    const std::string log = NewLog();
    EXPECT_EQ(Count(log, "[Download]Proxy: "), 1) << log;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(NewProxyLog().find("CONNECT") != std::string::npos, c.viaProxy);
  }
}

// An account in the proxy's address is the proxy's own: it is used as
// before, and left out of the log.
TEST_F(ProxyRouteTest, AnAccountInTheProxyAddressIsUsedAndNeverLogged) {
  veska_test::TinyproxyProcess basic(root_.path() / "basic", "proxyuser", "Pr0xyPass", {gateway().port()});
  ASSERT_TRUE(basic.Start());
  const std::string url = basic.Url();
  ::setenv("https_proxy", ("http://proxyuser:Pr0xyPass@" + url.substr(7)).c_str(), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(proxy_.shown, 0);
  const std::string log = Log();
  EXPECT_NE(log.find("[Download]Proxy: " + url + " (system), authentication: Basic"), std::string::npos) << log;
  EXPECT_EQ(log.find("Pr0xyPass"), std::string::npos) << log;
  EXPECT_EQ(log.find("proxyuser@"), std::string::npos) << log;
}

// A configuration that does not answer in time (a PAC script that never
// ends) or answers nothing usable: the download goes direct and the log
// says why. After a time-out the configuration is not asked again for a
// while, so the downloads of a search do not each wait.
TEST_F(ProxyRouteTest, AResolverThatDoesNotAnswerIsBoundedAndTheDownloadGoesDirect) {
  ::setenv("https_proxy", open_->Url().c_str(), 1);
  ::setenv("VESKA_PROXY_RESOLVE_TIMEOUT", "1", 1);
  const std::string starts = (root_.path() / "starts").string();
  struct Case {
    const char* name;
    std::string body;
    const char* why;
    int starts;  // resolver starts for the two downloads of one search
  } const cases[] = {
      {"never answers", "echo started >>" + starts + "\nexec sleep 600", "gave no answer within 1 seconds", 1},
      {"answers garbage", "echo started >>" + starts + "\nwhile read a; do echo 'ftp://x:1 garbage'; done",
       "gave nothing usable", 1},
      {"ends at once", "echo started >>" + starts + "\nexit 3", "could not run", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::StopProxyResolver(true);
    fs::remove(starts);
    ::setenv("VESKA_PROXY_RESOLVER", Script("resolver.sh", c.body).c_str(), 1);
    {
      // Two downloads of one search: one resolver serves both.
      const platform::CProxyResolverScope search;
      EXPECT_EQ(Run(), 0);
      EXPECT_EQ(Run(), 0);
    }
    const std::string log = NewLog();
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_EQ(Count(log, "[Download]Proxy: "), 2) << log;
    std::ifstream f(starts);
    int lines = 0;
    for (std::string line; std::getline(f, line);) ++lines;
    EXPECT_EQ(lines, c.starts);
  }
  ::unsetenv("VESKA_PROXY_RESOLVE_TIMEOUT");
}

}  // namespace
}  // namespace http_test
