// Proxy authentication against a real tinyproxy with BasicAuth: the attempt
// sequence (407, stored account, account dialog) and its counts.
#include "net/http/http_env.h"
#include "support/tinyproxy_process.h"

namespace http_test {
namespace {

class ProxyDownload : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    proxyProcess_ = std::make_unique<veska_test::TinyproxyProcess>(root_.path() / "tinyproxy", "proxyuser",
                                                                     "Pr0xyPass", std::vector<int>{gateway().port()});
    ASSERT_TRUE(proxyProcess_->Start());
    ::setenv("https_proxy", proxyProcess_->Url().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("https_proxy");
    DownloadTest::TearDown();
  }
  int Run(std::wstring* local) {
    CHttpAccessor accessor;
    int rc = accessor.DownloadInfo(Url(HttpEnv::kSmallPath).c_str(), local, 0, nullptr);
    lastStatus_ = accessor.GetLastHttpStatus();
    return rc;
  }
  static ScriptedProxyAuthManager::Answer Ok(const wchar_t* user, const wchar_t* password) {
    return {0, user, password, 1};
  }
  std::unique_ptr<veska_test::TinyproxyProcess> proxyProcess_;
  int lastStatus_ = 0;
};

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
}

TEST_F(ProxyDownload, StoredAccountIsUsedWithoutAsking) {
  proxy_.SetUserName(L"proxyuser");
  proxy_.SetPassword(L"Pr0xyPass");
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 0);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 1);
}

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

TEST_F(ProxyDownload, NoStoredAccountAndWrongAnswersAskThreeTimes) {
  proxy_.answers = {Ok(L"proxyuser", L"wrong")};
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);
  EXPECT_EQ(proxy_.shown, 3);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 4);
}

TEST_F(ProxyDownload, SecondAnswerRightSucceedsOnTheThirdAttempt) {
  proxy_.answers = {Ok(L"proxyuser", L"wrong"), Ok(L"proxyuser", L"Pr0xyPass")};
  std::wstring local;
  ASSERT_EQ(Run(&local), 0);
  EXPECT_EQ(proxy_.shown, 2);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 2);
}

TEST_F(ProxyDownload, CancelledDialogEndsAtOnceWithFive) {
  proxy_.answers = {{29, L"", L"", 0}};
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);
  EXPECT_EQ(proxy_.shown, 1);
  EXPECT_EQ(Count(Log(), "Proxy Auth Failed. Retry..."), 1);
}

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
  proxy_.GetRegistryKeyPath(key);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, key, L"UseRegistry", flag), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, key, L"UserName", junk), ERROR_SUCCESS);
  std::wstring local;
  EXPECT_EQ(Run(&local), 5);  // no dialog answer is scripted: the account step fails
}

}  // namespace
}  // namespace http_test
