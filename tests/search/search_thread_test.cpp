// The search for update information without any window: a plain
// QCoreApplication, the search thread and an observer that records what the
// thread reports, against the loopback test gateway.
#include <QCoreApplication>

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "net/http/http_env.h"
#include "manager/app/result_codes.h"
#include "manager/app/worker_observer.h"
#include "support/recording_observer.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/updateinfo/update_info_manager.h"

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

}  // namespace
}  // namespace http_test
