// The search for update information without any window: a plain
// QCoreApplication, the search thread and an observer that records what the
// thread reports, against the loopback test gateway.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "manager/app/worker_observer.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/search/update_info_prefetch.h"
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

  // The keys whose files the log says were downloaded, in its order.
  std::vector<std::string> KeysInLog() {
    const std::string log = Log();
    std::vector<std::string> keys;
    for (std::size_t at = log.find(kDownloadStart); at != std::string::npos; at = log.find(kDownloadStart, at + 1)) {
      const std::size_t from = at + std::strlen(kDownloadStart);
      const std::string key = log.substr(from, log.find('"', from) - from);
      if (key != "updateinfokey") keys.push_back(key);
    }
    return keys;
  }
  static constexpr const char* kDownloadStart = "Download Start. URL is \"nr_";

  CUpdateInfoManager manager_;
};

TEST_F(SearchThreadTest, ReportsProgressPerKeyThenDoneWithTheModulesInTheManager) {
  const long connections = gateway().Connections();
  RecordingObserver observer;
  Search(observer);
  // The key table and the three keys' files came over one connection.
  EXPECT_EQ(gateway().Connections(), connections + 1);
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

// Each key's file is fetched while the one before it is parsed, but the log
// reads as if they came one after the other, and a failed fetch is reported
// where it stands in the table's order.
TEST_F(SearchThreadTest, KeysFetchedAheadKeepTheLogAndReportsInTheTablesOrder) {
  std::vector<std::string> keys;
  {
    RecordingObserver observer;
    Search(observer);
    ASSERT_EQ(observer.Events().back(), "done");
    const std::string log = Log();
    const std::string start = kDownloadStart;
    keys = KeysInLog();
    ASSERT_EQ(keys.size(), 3u) << log;
    std::size_t at = 0;
    for (const std::string& key : keys) {
      const std::size_t download = log.find(start + key + "\"", at);
      ASSERT_NE(download, std::string::npos) << key;
      const std::size_t parse = log.find("[ParseUpdateInfoFile]Function Start", download);
      ASSERT_NE(parse, std::string::npos) << key;
      const std::size_t parsed = log.find("Succeeded Parse.", parse);
      ASSERT_NE(parsed, std::string::npos) << key;
      const std::string fetch = log.substr(download + 1, parse - download - 1);
      EXPECT_EQ(fetch.find("Add Element"), std::string::npos) << "the parse before logged inside the download of " << key;
      EXPECT_EQ(fetch.find("Download Start"), std::string::npos) << "the next download logged before the parse of " << key;
      EXPECT_EQ(log.substr(parse, parsed - parse).find("Download Start"), std::string::npos)
          << "a download logged inside the parse of " << key;
      at = parsed;
    }
    for (const std::string& name : FilesIn(InfosDir()))
      for (const std::string& key : keys) EXPECT_EQ(name.find("nr_" + key), std::string::npos) << "left: " << name;
  }
  ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_" + keys[1] + ".cab", "status", "503"));
  RecordingObserver observer;
  Search(observer);
  const std::vector<std::string> expected = {"progress 3/0", "progress 3/1", "failed " + std::to_string(kResultHttpStatus)};
  EXPECT_EQ(observer.Events(), expected);
}

// A fetch done ahead logs where it is taken, not where it ran; one never
// taken still has its lines written, and its file goes.
TEST_F(SearchThreadTest, AFetchAheadLogsWhereItIsTaken) {
  const std::string file = platform::ToUtf8(InfosDir()) + "/nr_ahead.tbl";
  {
    CUpdateInfoPrefetch ahead;
    std::promise<void> fetched;
    ASSERT_TRUE(ahead.Start([&](std::wstring* path) {
      LogInfo(L"[ahead]fetched");
      LogError(L"[ahead]complained");
      *path = L"kept";
      fetched.set_value();
      return kResultHttpStatus;
    }));
    EXPECT_FALSE(ahead.Start([](std::wstring*) { return 0; })) << "one fetch at a time";
    fetched.get_future().wait();
    LogInfo(L"[in turn]parsed");
    std::wstring path;
    EXPECT_EQ(ahead.Take(&path), kResultHttpStatus);
    EXPECT_EQ(path, L"kept");
    EXPECT_FALSE(ahead.IsStarted());

    ASSERT_TRUE(ahead.Start([&](std::wstring* path) {
      fs::create_directories(fs::path(file).parent_path());
      std::ofstream(file) << "table";
      *path = platform::FromUtf8(file);
      LogInfo(L"[ahead]not taken");
      return 0;
    }));
  }
  const std::string log = Log();
  const std::size_t turn = log.find("[in turn]parsed");
  ASSERT_NE(turn, std::string::npos);
  EXPECT_GT(log.find("[ahead]fetched"), turn);
  EXPECT_GT(log.find("[ERROR][ahead]complained"), log.find("[ahead]fetched"));
  EXPECT_NE(log.find("[ahead]not taken"), std::string::npos);
  EXPECT_FALSE(fs::exists(file)) << "the file of a fetch not taken stays behind";
}

// A search cancelled while it fetches ahead leaves no file of the keys behind.
TEST_F(SearchThreadTest, ACancelWhileFetchingAheadLeavesNoFiles) {
  {
    RecordingObserver first;
    Search(first);
  }
  const std::vector<std::string> keys = KeysInLog();
  ASSERT_EQ(keys.size(), 3u);
  const std::string stalled = "/download/tvupdate/nr_" + keys[1] + ".cab";
  ASSERT_TRUE(gateway().SetFault(stalled, "stall", "5"));
  const long before = gateway().Hits(stalled);
  RecordingObserver observer;
  {
    CSearchAppUpdateInfoThread thread;
    thread.setObserver(&observer);
    thread.setUpdateInfoManager(&manager_);
    thread.start();
    for (int i = 0; i < 1000 && gateway().Hits(stalled) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(gateway().Hits(stalled), before);
    const auto started = std::chrono::steady_clock::now();
    thread.cancel();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << "the stalled fetch was not ended";
  }
  ASSERT_FALSE(observer.Events().empty());
  EXPECT_EQ(observer.Events().back(), "cancelled");
  for (const std::string& name : FilesIn(InfosDir())) {
    for (const std::string& key : keys) EXPECT_EQ(name.find("nr_" + key), std::string::npos) << "left behind: " << name;
  }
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
