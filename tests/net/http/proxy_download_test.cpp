// Proxy authentication against a real tinyproxy with BasicAuth: the attempt
// sequence (407, stored account, account dialog) and its counts.
#include "net/http/http_env.h"
#include "support/tinyproxy_process.h"

namespace http_test {
namespace {

// Puts a proxy that demands an account between the accessor and the gateway. SetUp starts it and
// points https_proxy at it, the tests script proxy_ with a stored account or dialog answers, and
// Run makes one download. The expected numbers follow from one sequence: attempt 1 carries no
// credentials, attempt 2 the stored account or the first dialog answer, and later attempts a new
// answer each, up to four in all.
class ProxyDownload : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // proxy would be started on a half-built fixture.
    if (HasFatalFailure()) return;
    proxyProcess_ = std::make_unique<veska_test::TinyproxyProcess>(root_.path() / "tinyproxy", "proxyuser",
                                                                     "Pr0xyPass", std::vector<int>{gateway().port()});
    ASSERT_TRUE(proxyProcess_->Start());
    ::setenv("https_proxy", proxyProcess_->Url().c_str(), 1);
  }
  // The variable belongs to the whole process. Left set, it would send later tests to a proxy that
  // has ended.
  void TearDown() override {
    ::unsetenv("https_proxy");
    DownloadTest::TearDown();
  }
  // Uses a new accessor for each call, so whatever a second call still knows of the account was
  // not kept in the accessor. The status is copied out because the accessor ends with this
  // function.
  int Run(std::wstring* local) {
    CHttpAccessor accessor;
    int rc = accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), local, 0, nullptr);
    lastStatus_ = accessor.GetLastHttpStatus();
    return rc;
  }
  static ScriptedProxyAuthManager::Answer Ok(const wchar_t* user, const wchar_t* password) {
    return {0, user, password, 1};
  }
  // Destroyed before the members of the base fixture, so the process object goes before the test
  // directory it was given.
  std::unique_ptr<veska_test::TinyproxyProcess> proxyProcess_;
  int lastStatus_ = 0;
};

// Attempt 1 is refused and logged once, the dialog opens because no account is stored, and attempt
// 2 succeeds with its answer.
TEST_F(ProxyDownload, NoStoredAccountAskAfterTheFirst407) {
  proxy_.answers = {Ok(L"proxyuser", L"Pr0xyPass")};
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 1);
  EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
  std::string log = Log();
  EXPECT_EQ(Count(log, "Proxy Auth Failed. Retry..."), 1) << log;
  EXPECT_NE(log.find("407"), std::string::npos);
  EXPECT_EQ(log.find("Pr0xyPass"), std::string::npos);  // the password never reaches the log
  // One line for the download (not one per attempt), naming the scheme.
  EXPECT_EQ(Count(log, "[Download]Proxy: "), 1) << log;
  EXPECT_NE(log.find("[Download]Proxy: " + proxyProcess_->Url() + " (system), authentication: Basic"),
            std::string::npos)
      << log;
}

// A stored account is not sent up front: attempt 1 still goes without it and is refused, hence one
// retry line although no dialog opens.
TEST_F(ProxyDownload, StoredAccountIsUsedWithoutAsking) {
  proxy_.SetUserName(L"proxyuser");
  proxy_.SetPassword(L"Pr0xyPass");
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 0);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 1);
}

// Attempt 1 has no credentials, attempt 2 sends the stored account, and attempts 3 and 4 send
// dialog answers. All four are refused, which makes four retry lines but only two dialogs.
TEST_F(ProxyDownload, WrongStoredAccountAsksTwiceThenGivesFive) {
  proxy_.SetUserName(L"proxyuser");
  proxy_.SetPassword(L"wrong");
  proxy_.answers = {Ok(L"proxyuser", L"still wrong")};
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);
  EXPECT_EQ(proxy_.shown, 2);  // after attempts 2 and 3
  EXPECT_EQ(lastStatus_, 407);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 4);
  EXPECT_TRUE(local.empty());
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
}

// With nothing stored the dialog already opens after attempt 1, so attempts 2, 3 and 4 each use an
// answer: three dialogs for the same four refusals.
TEST_F(ProxyDownload, NoStoredAccountAndWrongAnswersAskThreeTimes) {
  proxy_.answers = {Ok(L"proxyuser", L"wrong")};
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);
  EXPECT_EQ(proxy_.shown, 3);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 4);
}

// Refusals of attempts 1 and 2 open one dialog each. The second answer is right, so attempt 3
// passes and adds no retry line.
TEST_F(ProxyDownload, SecondAnswerRightSucceedsOnTheThirdAttempt) {
  proxy_.answers = {Ok(L"proxyuser", L"wrong"), Ok(L"proxyuser", L"Pr0xyPass")};
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 2);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 2);
}

// The single retry line shows that no second attempt follows a cancelled dialog. The result is the
// same 5 as when all attempts are used up.
TEST_F(ProxyDownload, CancelledDialogEndsAtOnceWithFive) {
  proxy_.answers = {{29, L"", L"", 0}};
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);
  EXPECT_EQ(proxy_.shown, 1);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 1);
}

// Each call is refused once before it sends an account, so the two calls log two retry lines
// between them.
TEST_F(ProxyDownload, EachCallStartsWithoutCredentials) {
  proxy_.answers = {Ok(L"proxyuser", L"Pr0xyPass")};
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 1);  // the second call takes the account from memory
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 2);
}

TEST_F(ProxyDownload, UnreadableStoredAccountGivesFiveNotACrash) {
  // A stored user name that does not decrypt (another user's, or damaged).
  platform::RegValue flag{REG_DWORD, {1, 0, 0, 0}};
  platform::RegValue junk{REG_BINARY, {1, 0, 0, 0, 9, 9, 9}};
  std::wstring key;
  // The manager itself names the key, so the values land where it will look for them.
  proxy_.GetRegistryKeyPath(key);
  // The flag's bytes 1, 0, 0, 0 are a little-endian DWORD of 1.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, key, L"UseRegistry", flag), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, key, L"UserName", junk), ERROR_SUCCESS);
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);  // no dialog answer is scripted: the account step fails
}

// A proxy that refuses wrong credentials with 401 (tinyproxy does) asks for
// an account the same way for a plain-HTTP request it forwards as for a
// tunnel it refuses: both are treated as its 407.
struct RefusalCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char* name;
  // True requests the HTTPS gateway through a tunnel, false the plain gateway by a forwarded
  // request.
  bool secure;
  const wchar_t* answer;  // the account dialog's password
  // Also decides the expected HTTP status: 200 for 0, otherwise 407.
  int result;
  int asked;
  int retries;
};

// Adds a plain-HTTP gateway and routes http_proxy through the same proxy, so that both schemes
// meet the same account check. It serves the same site directory, so one expected content fits
// both.
class ProxyRefusal : public ProxyDownload, public ::testing::WithParamInterface<RefusalCase> {
 protected:
  void SetUp() override {
    ProxyDownload::SetUp();
    if (HasFatalFailure()) return;
    plain_ = std::make_unique<veska_test::GatewayProcess>(
        veska_test::GatewayProcess::Options{.root = HttpEnv::Get().siteDir(), .plain = true});
    ASSERT_TRUE(plain_->Start());
    ::setenv("http_proxy", proxyProcess_->Url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("http_proxy");
    ProxyDownload::TearDown();
  }
  std::unique_ptr<veska_test::GatewayProcess> plain_;
};

// Attempt 1 has no account and attempt 2 sends the wrong stored one. A right answer then passes on
// attempt 3, giving one dialog and two retry lines; a wrong one is asked for again and ends after
// attempt 4 with two dialogs and four lines.
TEST_P(ProxyRefusal, A401IsTheProxysDemandForEitherScheme) {
  const RefusalCase& c = GetParam();
  proxy_.SetUserName(L"proxyuser");
  proxy_.SetPassword(L"wrong");  // the stored account is refused first
  proxy_.answers = {Ok(L"proxyuser", c.answer)};
  CHttpAccessor accessor;
  std::wstring local;
  const std::wstring url = c.secure ? Url(HttpEnv::kSmallPath) : plain_->WideUrl(HttpEnv::kSmallPath);
  EXPECT_EQ(accessor.DownloadInfo(url.c_str(), &local, 0, nullptr), c.result);
  // The caller sees 407 although the proxy's own answer was 401, which the log still shows.
  EXPECT_EQ(accessor.GetLastHttpStatus(), c.result ? 407 : 200);
  EXPECT_EQ(proxy_.shown, c.asked);
  const std::string log = Log();
  EXPECT_EQ(Count(log, "Proxy Auth Failed. Retry..."), c.retries) << log;
  EXPECT_NE(log.find("401 Unauthorized"), std::string::npos);  // the proxy did answer 401
  if (c.result == 0) {
    EXPECT_EQ(ReadBytes(platform::ToUtf8(local)), HttpEnv::Get().small());
  }
}

// Without a proxy a 401 is the server's answer: a bad status, no account asked.
TEST_F(ProxyDownload, A401FromTheServerItselfIsABadStatus) {
  // The fixture sets only https_proxy, so this plain-HTTP request is not routed to the fixture's
  // proxy.
  veska_test::GatewayProcess plain({.root = HttpEnv::Get().siteDir(), .plain = true});
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(plain.SetFault(HttpEnv::kSmallPath, "status", "401"));
  CHttpAccessor accessor;
  std::wstring local;
  EXPECT_EQ(accessor.DownloadInfo(plain.WideUrl(HttpEnv::kSmallPath).c_str(), &local, 0, nullptr), 7);
  EXPECT_EQ(accessor.GetLastHttpStatus(), 401);
  EXPECT_EQ(proxy_.shown, 0);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 0);
}

// Pairs each scheme with a wrong and a right answer. The numbers for tunnel and forwarded request
// must stay equal, since that equality is what the suite checks.
INSTANTIATE_TEST_SUITE_P(
    Schemes, ProxyRefusal,
    ::testing::Values(RefusalCase{"TunnelWrongAccount", true, L"wrong", 5, 2, 4},
                      RefusalCase{"ForwardedWrongAccount", false, L"wrong", 5, 2, 4},
                      RefusalCase{"TunnelRightAnswer", true, L"Pr0xyPass", 0, 1, 2},
                      RefusalCase{"ForwardedRightAnswer", false, L"Pr0xyPass", 0, 1, 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace http_test
