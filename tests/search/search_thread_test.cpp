// The search for update information without any window: a plain
// QCoreApplication, the search thread and an observer that records what the
// thread reports, against the loopback test gateway.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/result_codes.h"
#include "manager/app/worker_observer.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/updateinfo/update_info_manager.h"
#include "net/http/http_env.h"
#include "support/recording_observer.h"

namespace http_test {
namespace {

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "search_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

using veska_test::RecordingObserver;

class SearchThreadTest : public DownloadTest {
 protected:
  void SetUp() override {
    App();
    DownloadTest::SetUp();
    // The gateway's host for the process-wide address table (built on first use).
    const std::string hosts = (root_.path() / "hosts.ini").string();
    const std::string text = "[Hosts]\r\nDownloadGateway=127.0.0.1:" + std::to_string(gateway().port()) + "\r\n";
    ASSERT_TRUE(WriteBytes(hosts, std::vector<char>(text.begin(), text.end())));
    ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VESKA_HOSTS_FILE"); }

  // One search into manager_, heard by observer; cancelled at once when asked.
  void Search(RecordingObserver& observer, bool cancel = false) {
    CSearchAppUpdateInfoThread thread;
    thread.setObserver(&observer);
    thread.setUpdateInfoManager(&manager_);
    thread.start();
    if (cancel) {
      thread.cancel();
    } else {
      ASSERT_TRUE(observer.WaitForEnd());
    }
  }

  CUpdateInfoManager manager_;
};

TEST_F(SearchThreadTest, ReportsProgressPerKeyThenDoneWithTheModulesInTheManager) {
  RecordingObserver observer;
  Search(observer);
  // The key table of the vendor site names three update-information keys.
  const std::vector<std::string> expected = {"progress 3/0", "progress 3/1", "progress 3/2", "progress 1/1", "done"};
  EXPECT_EQ(observer.Events(), expected);
  EXPECT_GT(manager_.GetCount(), 0u);
}

TEST_F(SearchThreadTest, AFailureIsReportedWithItsCodeAndACancelReportsOnlyTheCancel) {
  ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", "503"));
  {
    RecordingObserver observer;
    Search(observer);
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"failed " + std::to_string(kResultHttpStatus)});
  }
  // A key table that stalls: cancelled while the search waits for it.
  gateway().ClearFaults();
  ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_updateinfokey.cab", "stall", "3"));
  RecordingObserver observer;
  Search(observer, /*cancel=*/true);
  const auto events = observer.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "cancelled");
  for (const auto& e : events) EXPECT_EQ(e.rfind("failed", 0), std::string::npos) << e;
}

// The host settings are read once when a search starts: a gateway changed
// while the key table is still arriving does not split the search, every
// download of it goes to the first gateway.
TEST_F(SearchThreadTest, OneSearchUsesOneGatewayWhateverTheSettingsDoMeanwhile) {
  HttpEnv& env = HttpEnv::Get();
  veska_test::GatewayProcess other({.root = env.siteDir(), .cert = env.certs().serverCert, .key = env.certs().serverKey});
  ASSERT_TRUE(other.Start());
  const std::string keyTablePath = "/download/tvupdate/nr_updateinfokey.cab";
  const auto size = fs::file_size(env.siteDir() / keyTablePath.substr(1));
  // The key table takes about two seconds to arrive.
  ASSERT_TRUE(gateway().SetFault(keyTablePath, "slow", std::to_string(std::max<std::uintmax_t>(1, size / 2)), 1));

  // The gateway counts requests over its whole life: compare with before.
  const auto pathOf = [](const std::string& key) { return "/download/tvupdate/nr_" + key + ".cab"; };
  const long tableBefore = gateway().Hits(keyTablePath);
  long keysBefore = 0;
  for (const std::string& key : env.site().keys) keysBefore += gateway().Hits(pathOf(key));

  RecordingObserver observer;
  CSearchAppUpdateInfoThread thread;
  thread.setObserver(&observer);
  thread.setUpdateInfoManager(&manager_);
  thread.start();
  // Once the key table was asked for, the setting names the other gateway.
  for (int i = 0; i < 600 && gateway().Hits(keyTablePath) == tableBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(gateway().Hits(keyTablePath), tableBefore + 1);
  const std::string text = "[Hosts]\r\nDownloadGateway=127.0.0.1:" + std::to_string(other.port()) + "\r\n";
  ASSERT_TRUE(WriteBytes(std::getenv("VESKA_HOSTS_FILE"), std::vector<char>(text.begin(), text.end())));
  ASSERT_TRUE(observer.WaitForEnd());
  EXPECT_EQ(observer.Events().back(), "done");

  long keysAfter = 0;
  for (const std::string& key : env.site().keys) {
    keysAfter += gateway().Hits(pathOf(key));
    EXPECT_EQ(other.Hits(pathOf(key)), 0) << key;
  }
  EXPECT_EQ(keysAfter - keysBefore, 3);  // the three keys of the table
  EXPECT_EQ(other.Hits(keyTablePath), 0);
}

}  // namespace
}  // namespace http_test
