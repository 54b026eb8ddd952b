// Proxy authentication against a real squid: Negotiate with a ticket of a
// real MIT KDC (no dialog, the stored account never sent), a missing ticket
// falling back to the account sequence with Basic, and NTLM (squid's
// ntlm_fake_auth) through the account sequence of today.
#include "net/http/http_env.h"
#include "support/kerberos_squid.h"

namespace http_test {
namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class NegotiateProxyTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    kdc_ = std::make_unique<veska_test::MitKdc>(root_.path() / "kdc");
    ASSERT_TRUE(kdc_->Start()) << "the KDC did not start (see " << (root_.path() / "kdc").string() << ")";
    ::setenv("KRB5_CONFIG", kdc_->Config().c_str(), 1);
    ccache_ = root_.path() / "ccache";
    ::setenv("KRB5CCNAME", ("FILE:" + ccache_.string()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KRB5_CONFIG");
    ::unsetenv("KRB5CCNAME");
    ::unsetenv("https_proxy");
    DownloadTest::TearDown();
  }
  void StartSquid(const std::vector<std::string>& auth) {
    squid_ = std::make_unique<veska_test::SquidProcess>(root_.path() / "squid", kdc_->Environment());
    ASSERT_TRUE(squid_->Start(auth)) << "squid did not start";
    ::setenv("https_proxy", squid_->Url().c_str(), 1);
  }
  int Run() {
    CHttpAccessor accessor;
    std::wstring local;
    return accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr);
  }
  // A download with an account stored, which is never asked for; the log.
  std::string RunWithStoredAccount() {
    proxy_.SetUserName(L"proxyuser");
    proxy_.SetPassword(L"Pr0xyPass");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(proxy_.shown, 0);
    return Log();
  }
  std::string BasicAuthLines() {
    const fs::path users = root_.path() / "squid-users";
    // basic_ncsa_auth reads Apache's MD5 form.
    const fs::path out = root_.path() / "passwd.out";
    EXPECT_TRUE(veska_test::RunChild({"openssl", "passwd", "-apr1", "Pr0xyPass"}, {}, out));
    std::ifstream hash(out);
    std::string line;
    std::getline(hash, line);
    std::ofstream(users) << "proxyuser:" << line << "\n";
    ::chmod(users.c_str(), 0644);
    return "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + users.string() +
           "\nauth_param basic children 2\nauth_param basic realm veska";
  }

  std::unique_ptr<veska_test::MitKdc> kdc_;
  std::unique_ptr<veska_test::SquidProcess> squid_;
  fs::path ccache_;
};

// The administrator's ticket: through the proxy without a dialog, and the
// stored account is never offered to it.
TEST_F(NegotiateProxyTest, ATicketGoesThroughWithoutTheAccount) {
  ASSERT_TRUE(kdc_->Kinit(ccache_)) << ReadFile(root_.path() / "kdc" / "kinit.log");
  StartSquid({kdc_->NegotiateAuthLine(), BasicAuthLines()});
  if (HasFatalFailure()) return;
  const std::string log = RunWithStoredAccount();
  EXPECT_NE(log.find("[Download]Proxy: " + squid_->Url() + " (system), authentication: Negotiate"), std::string::npos)
      << log;
  EXPECT_EQ(Count(log, "Proxy Auth Failed. Retry..."), 0) << log;
  const std::string access = squid_->AccessLogText();
  EXPECT_NE(access.find(std::string(veska_test::MitKdc::kUser) + "@" + veska_test::MitKdc::kRealm), std::string::npos)
      << access;
  EXPECT_EQ(access.find("proxyuser"), std::string::npos) << access;
}

// No ticket (none was taken): the proxy's 407 follows the account sequence,
// the stored account goes with Basic, and the log says why.
TEST_F(NegotiateProxyTest, WithoutATicketTheStoredAccountIsUsed) {
  StartSquid({kdc_->NegotiateAuthLine(), BasicAuthLines()});
  if (HasFatalFailure()) return;
  const std::string log = RunWithStoredAccount();
  EXPECT_NE(log.find("did not accept a Kerberos ticket"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "Proxy Auth Failed. Retry..."), 1) << log;
  EXPECT_NE(log.find("authentication: Basic"), std::string::npos) << log;
  EXPECT_NE(squid_->AccessLogText().find("proxyuser"), std::string::npos);
}

// NTLM: the account dialog after the first 407, then NTLM's handshake.
TEST_F(NegotiateProxyTest, NtlmAsksForTheAccountAsToday) {
  StartSquid({"auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\nauth_param ntlm children 2"});
  if (HasFatalFailure()) return;
  proxy_.answers = {{0, L"ntlmuser", L"secret", 1}};
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(proxy_.shown, 1);
  const std::string log = Log();
  EXPECT_NE(log.find("authentication: NTLM"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(squid_->AccessLogText().find("ntlmuser"), std::string::npos) << squid_->AccessLogText();
}

}  // namespace
}  // namespace http_test
