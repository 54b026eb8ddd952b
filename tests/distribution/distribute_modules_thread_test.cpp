// The distribution run on its worker thread against the loopback gateway:
// signed module packages made by the fixture builder, real delivery folders,
// and an observer that records every step the run reports.
#include <sys/mount.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "common/updateinfo/module_marks.h"
#include "distribution/distribution_run_test.h"
#include "manager/app/worker_observer.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "platform/durable.h"
#include "platform/registry.h"
#include "support/delivery_folders.h"
#include "support/needs_root.h"
#include "support/recording_observer.h"
#include "support/test_files.h"

namespace http_test {
namespace {

using veska_test::DeliveryValues;
using veska_test::ReadOnlyFolder;
using veska_test::RecordingObserver;

// Steps "start N" / "finish N R" for each pair given.
std::vector<std::string> Steps(const std::vector<std::pair<int, int>>& finished) {
  std::vector<std::string> out;
  for (auto [step, result] : finished) {
    out.push_back("start " + std::to_string(step));
    out.push_back((result == kResultNotSignedByVendor ? "wait " : "finish ") + std::to_string(step) + " " +
                  std::to_string(result));
  }
  return out;
}

std::map<std::string, std::string> Tree(const fs::path& dir) { return veska_test::FileTree(dir); }
std::set<std::string> Entries(const fs::path& dir) { return veska_test::EntryNames(dir); }

bool HasTempEntry(const fs::path& dir) {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind("VSK", 0) == 0) return true;
  return false;
}

// The run without the client tool's module (its update information is
// not on the test site), for the tests of everything else.
class NoClientModuleThread : public CDistributeModulesThread {
 public:
  ~NoClientModuleThread() override { stop(); }
  int downloadClientUpdateModule(bool* found, CUpdateInfoElement*) override {
    *found = false;
    return kResultSuccess;
  }
};

constexpr std::uint64_t kIdA = 0x00020000000000a1ull;
constexpr std::uint64_t kIdForeign = 0x00020000000000b2ull;
constexpr std::uint64_t kIdDropped = 0x00020000000000c3ull;
constexpr std::uint64_t kIdC = 0x00020000000000d4ull;
// A module an earlier run delivered.
constexpr std::uint64_t kIdEarlier = 0x00020000000000e1ull;

class DistributeModulesThreadTest : public DistributionRunTest {
 public:
  void SetUp() override {
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    // Three addresses of the site's signed package, each its own module.
    PrepareSite({"pipe-a.exe", "pipe-b.exe", "pipe-c.exe"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(GetLocalCacheDirectory(cacheDir_), 0);
  }

  static std::wstring IdUpper(std::uint64_t id) { return platform::Format(L"%016I64X", id); }
  fs::path Cache() const { return fs::path(platform::ToUtf8(cacheDir_)); }
  // An empty delivery root and no local cache.
  void ResetFolders() {
    std::error_code ec;
    fs::remove_all(deliveryRoot_, ec);
    fs::remove_all(Cache(), ec);
    fs::create_directories(deliveryRoot_);
  }

  // One run to its end, or cancelled once beforeCancel returns.
  std::vector<std::string> Run(std::vector<CUpdateInfoElement>& modules, const std::vector<fs::path>& folders,
                               const std::function<void()>& beforeCancel = nullptr) {
    NoClientModuleThread thread;
    return Run(thread, modules, folders, beforeCancel);
  }
  std::vector<std::string> Run(CDistributeModulesThread& thread, std::vector<CUpdateInfoElement>& modules,
                               const std::vector<fs::path>& folders,
                               const std::function<void()>& beforeCancel = nullptr) {
    RecordingObserver observer;
    std::vector<std::wstring> list;
    for (const fs::path& f : folders) list.push_back(platform::FromUtf8(f.string()));
    thread.setObserver(&observer);
    thread.setModuleList(&modules);
    thread.setDeliveryFolderList(&list);
    thread.start();
    if (beforeCancel) {
      beforeCancel();
      thread.cancel();
    } else {
      EXPECT_TRUE(observer.WaitForEnd());
    }
    thread.stop();  // the observer ends here
    thread.setObserver(nullptr);
    causes_ = observer.Causes();
    return observer.Events();
  }

  std::wstring cacheDir_;
  std::vector<std::wstring> causes_;  // what the last Run's failures said
};

TEST_F(DistributeModulesThreadTest, ServesEveryUsableFolderWithTheCachesTableAndSkipsFailedModules) {
  ASSERT_TRUE(gateway().SetFault("/download/modules/pipe-b.exe", "drop"));
  const fs::path one = deliveryRoot_ / "one";  // created by the run
  const fs::path blocked = deliveryRoot_ / "blocked";
  ASSERT_TRUE(WriteBytes(blocked, {'x'}));  // a file where the folder should be
  const fs::path three = deliveryRoot_ / "three";
  // An earlier run: an old table, module A with a file it no longer has, and
  // the dropped module's folder, in the cache and in the delivery folder.
  ASSERT_TRUE(WriteBytes(three / "DistributionInfo.tbl", {'o', 'l', 'd'}));
  ASSERT_TRUE(WriteBytes(three / IdText(kIdA) / "stale.txt", {'s'}));
  ASSERT_TRUE(WriteBytes(three / IdText(kIdDropped) / "old.bin", {'1'}));
  ASSERT_TRUE(WriteBytes(Cache() / IdText(kIdDropped) / "old.bin", {'1'}));
  // What a killed run left under a temp name.
  ASSERT_TRUE(WriteBytes(three / "VSK00000000DEADBEEF.TMP" / "Setup.exe", {'p'}));

  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe"), Module(kIdForeign, "other-org.exe"),
                                             Module(kIdDropped, "pipe-b.exe"), Module(kIdC, "pipe-c.exe")};
  const auto events = Run(modules, {one, blocked, three});

  auto expected = Steps({{0, 0},
                         {1, kResultNotSignedByVendor},
                         {2, kResultInternetError},
                         {3, 0},
                         {4, 0},
                         {5, 0},
                         {6, kResultDeliveryFolderCreateFailed},
                         {7, 0}});
  expected.push_back("done");
  EXPECT_EQ(events, expected);

  const std::vector<char> table = ReadBytes(Cache() / "DistributionInfo.tbl");
  const std::string text(table.begin(), table.end());
  EXPECT_NE(text.find(IdText(kIdA)), std::string::npos);
  EXPECT_NE(text.find(IdText(kIdC)), std::string::npos);
  EXPECT_EQ(text.find(IdText(kIdForeign)), std::string::npos);
  EXPECT_EQ(text.find(IdText(kIdDropped)), std::string::npos);
  for (const fs::path& folder : {one, three}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(ReadBytes(folder / "DistributionInfo.tbl"), table);
    for (std::uint64_t id : {kIdA, kIdC}) {
      const auto cached = Tree(Cache() / IdText(id));
      EXPECT_TRUE(cached.count("Setup.exe") && cached.count("readme.txt"));
      EXPECT_EQ(Tree(folder / IdText(id)), cached);
    }
    EXPECT_FALSE(fs::exists(folder / IdText(kIdForeign)));
    EXPECT_FALSE(HasTempEntry(folder));
  }
  EXPECT_TRUE(fs::is_regular_file(blocked));
  // A module that failed keeps what an earlier run delivered.
  EXPECT_EQ(ReadBytes(three / IdText(kIdDropped) / "old.bin"), std::vector<char>{'1'});
  EXPECT_EQ(ReadBytes(Cache() / IdText(kIdDropped) / "old.bin"), std::vector<char>{'1'});
  EXPECT_FALSE(fs::exists(one / IdText(kIdDropped)));

  EXPECT_EQ(DeliveryValues(), (std::set<std::wstring>{IdUpper(kIdA), IdUpper(kIdC)}));
  EXPECT_TRUE(FilesIn(FilesDir()).empty());
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
  // The log tells the run in order.
  const std::string log = Log();
  const std::string a = IdText(kIdA), foreign = IdText(kIdForeign);
  std::size_t at = 0;
  for (const std::string& line : std::vector<std::string>{
           "//Download Modules Proccess",
           "[executeDistributionMain]Start...",
           "[executeDistributionMain]Call downloadUpdateModules",
           "[downloadUpdateModules]Check inquiry is end.",
           "[downloadUpdateModules]Download Module Start. key is \"tavrinpro\", id is \"" + a + "\"",
           "[downloadUpdateModule]End Decompress. result is 0",
           "[downloadUpdateModules]Download UpdateInfo is end( key is \"tavrinpro\", id is \"" + a +
               "\") result is 0",
           "[downloadUpdateModules]Download UpdateInfo is end( key is \"tavrinpro\", id is \"" + foreign +
               "\") result is 35",
           "[executeDistributionMain]downloadUpdateModules is succeeded.",
           "//Download SelfUpdateModule Proccess",
           "//Create LocalCache Proccess",
           "**********Copy UpdateModules. key is \"tavrinpro\".id is \"" + a + "\"**********",
           "[createLocalCacheDirectory]Skip Copy. key is \"tavrinpro\".id is \"" + foreign + "\"",
           "//Create DistributionInfo.tbl Proccess",
           "[createLocalCacheDirectory]End.",
           "//Distribution Proccess",
           "********** StartDistribution(" + one.string() + ") **********",
           "[distribute]Target Directory " + one.string() + " is not found.",
           "[distribute]Copy File is succeeded.",
           "[distribute] Failed CreateDirectory(" + blocked.string() + ").err is 0x",
           "[distribute]DeleteFile(" + (three / "DistributionInfo.tbl").string() + ") is succeeded.",
           "********** EndDistribution(" + three.string() + ") **********",
       }) {
    const std::size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
    at = found + line.size();
  }
}

// Expanding a module flushes nothing on its own: the local cache, once it
// holds every module, is flushed in one go (its file system) before its
// table is written. With no delivery folder that is the only such flush.
TEST_F(DistributeModulesThreadTest, TheCacheIsFlushedOnceAsAWholeBeforeItsTable) {
  ResetFolders();
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe"), Module(kIdC, "pipe-c.exe")};
  const platform::DurableSyncCounts before = platform::GetDurableSyncCounts();
  auto expected = Steps({{0, 0}, {1, 0}, {2, 0}});
  expected.push_back("done");
  EXPECT_EQ(Run(modules, {}), expected);
  const platform::DurableSyncCounts after = platform::GetDurableSyncCounts();
  EXPECT_EQ(after.fileSystems - before.fileSystems, 1u);
  EXPECT_TRUE(fs::is_regular_file(Cache() / "DistributionInfo.tbl"));
  for (std::uint64_t id : {kIdA, kIdC}) EXPECT_TRUE(fs::is_regular_file(Cache() / IdText(id) / "Setup.exe"));
}

TEST_F(DistributeModulesThreadTest, EdgeCasesOfTheCacheAndFolderSteps) {
  struct Case {
    const char* name;
    int folders;                      // delivery folders "f0".."fN-1"
    std::function<void(DistributeModulesThreadTest&)> prepare;
    std::vector<std::pair<int, int>> steps;
    bool tableInCache;
    std::string localFile = {};  // the module is this file beside its cached information
  };
  const std::string package = HttpEnv::Get().site().modules.at(0).path;
  const std::vector<Case> cases = {
      // No delivery folders: download, cache, table and marks all the same.
      {"no delivery folders", 0, [](DistributeModulesThreadTest&) {}, {{0, 0}, {1, 0}}, true},
      // The cache cannot take the module's folder: every folder is skipped
      // and keeps what it held, and so do the marks.
      {"cache step fails", 2,
       [](DistributeModulesThreadTest& t) { ASSERT_TRUE(WriteBytes(t.Cache(), {'x'})); },
       {{0, 0}, {1, kResultCacheFolderCreateFailed}, {2, kResultDistributionSkipped},
        {3, kResultDistributionSkipped}},
       false},
      // An old table that cannot be deleted stops that folder only.
      {"old table not deletable", 2,
       [](DistributeModulesThreadTest& t) {
         ASSERT_TRUE(WriteBytes(t.deliveryRoot_ / "f0" / "DistributionInfo.tbl", {'o'}));
       },
       {{0, 0}, {1, 0}, {2, kResultOldTableDeleteFailed}, {3, 0}}, true},
      // A module file that lies beside its cached information is copied, not
      // downloaded. When it is missing and no module reaches the cache, a
      // first run has no cache folder for the table: nothing is served.
      {"local module file", 1, [](DistributeModulesThreadTest&) {}, {{0, 0}, {1, 0}, {2, 0}}, true, package},
      {"local module file missing", 1, [](DistributeModulesThreadTest&) {},
       {{0, kResultCopyFailed}, {1, kResultTableWriteFailed}, {2, kResultDistributionSkipped}}, false,
       package + ".missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolders();
    // An earlier run's mark.
    ASSERT_EQ(CDeliveryMarks::Replace({kIdEarlier}), ERROR_SUCCESS);
    c.prepare(*this);
    std::vector<fs::path> folders;
    for (int i = 0; i < c.folders; ++i) folders.push_back(deliveryRoot_ / ("f" + std::to_string(i)));
    std::unique_ptr<ReadOnlyFolder> readOnly;
    if (std::string(c.name) == "old table not deletable") readOnly = std::make_unique<ReadOnlyFolder>(folders[0]);

    std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe")};
    if (!c.localFile.empty()) {
      modules[0].SetPath(platform::FromUtf8(c.localFile));
      modules[0].SetLocalFile(true);
    }
    const bool obtained = c.steps[0].second == 0;
    // The marks follow the table that reached a folder (with none, the cache).
    bool tableDelivered = c.folders == 0 && c.tableInCache;
    for (std::size_t j = 2; j < c.steps.size(); ++j) tableDelivered |= c.steps[j].second == 0;
    auto expected = Steps(c.steps);
    expected.push_back("done");
    EXPECT_EQ(Run(modules, folders), expected);
    readOnly.reset();

    EXPECT_EQ(fs::is_regular_file(Cache() / "DistributionInfo.tbl"), c.tableInCache);
    EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{IdUpper(tableDelivered ? kIdA : kIdEarlier)});
    for (std::size_t j = 0; j < c.steps.size() - 2; ++j) {
      const bool served = obtained && c.steps[2 + j].second == 0;
      EXPECT_EQ(fs::exists(folders[j] / IdText(kIdA) / "Setup.exe"), served) << j;
      if (served) {
        EXPECT_EQ(ReadBytes(folders[j] / "DistributionInfo.tbl"), ReadBytes(Cache() / "DistributionInfo.tbl"));
      }
    }
  }
  const std::string log = Log();
  EXPECT_NE(log.find("[distribute]DeleteFile(" + (deliveryRoot_ / "f0" / "DistributionInfo.tbl").string() +
                     ") is failed. err is 0x"),
            std::string::npos);
}

TEST_F(DistributeModulesThreadTest, AFullDiskFailsThatFolderOnlyAndKeepsTheCache) {
  VESKA_SKIP_UNLESS_ROOT("mounts a small tmpfs");
  const fs::path full = deliveryRoot_ / "full";
  const fs::path other = deliveryRoot_ / "other";
  fs::create_directories(full);
  ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k"), 0);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{full};
  {
    // Fill it to the last block.
    std::ofstream filler(full / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe")};
  auto expected = Steps({{0, 0}, {1, 0}, {2, kResultCopyFailed}, {3, 0}});
  expected.push_back("done");
  EXPECT_EQ(Run(modules, {full, other}), expected);
  // The step's failure in the system's words, with the module folder.
  ASSERT_EQ(causes_.size(), 1u);
  EXPECT_EQ(causes_[0], L"no space left on the device: " + platform::FromUtf8((full / IdText(kIdA)).string()));
  EXPECT_FALSE(fs::exists(full / "DistributionInfo.tbl"));
  EXPECT_FALSE(HasTempEntry(full));
  const auto cached = Tree(Cache() / IdText(kIdA));
  EXPECT_TRUE(cached.count("Setup.exe") && cached.count("readme.txt"));
  EXPECT_EQ(Tree(other / IdText(kIdA)), cached);
  EXPECT_EQ(ReadBytes(other / "DistributionInfo.tbl"), ReadBytes(Cache() / "DistributionInfo.tbl"));
}

TEST_F(DistributeModulesThreadTest, ACancelDuringADownloadEndsTheRunWithoutFurtherSteps) {
  ASSERT_TRUE(gateway().SetFault("/download/modules/pipe-a.exe", "stall", "60"));
  ASSERT_EQ(CDeliveryMarks::Replace({kIdEarlier}), ERROR_SUCCESS);
  const fs::path folder = deliveryRoot_ / "one";
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe"), Module(kIdC, "pipe-c.exe")};
  // Cancelled while the package is being received.
  const long before = gateway().Hits("/download/modules/pipe-a.exe");
  const auto events = Run(modules, {folder}, [&] {
    for (int i = 0; i < 2000 && gateway().Hits("/download/modules/pipe-a.exe") == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_EQ(gateway().Hits("/download/modules/pipe-a.exe"), before + 1);
  EXPECT_EQ(events, (std::vector<std::string>{"start 0", "cancelled"}));
  EXPECT_FALSE(fs::exists(Cache() / "DistributionInfo.tbl"));
  EXPECT_FALSE(fs::exists(folder));
  // Nothing was served: an earlier run's marks stay.
  EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{IdUpper(kIdEarlier)});
}

// The client tool's own module, as the self-update part hands it over:
// found with its files extracted, or refused by the publisher check.
class ClientModuleThread : public CDistributeModulesThread {
 public:
  explicit ClientModuleThread(int result) : m_result(result) {}
  ~ClientModuleThread() override { stop(); }
  int downloadClientUpdateModule(bool* found, CUpdateInfoElement* module) override {
    *found = m_result == kResultSuccess;
    if (*found) {
      module->SetId(kIdClient);
      module->SetKey(L"veskaclient");
      module->SetName(L"client");
    }
    return m_result;
  }
  static constexpr std::uint64_t kIdClient = 0x00020000000000e5ull;

 private:
  int m_result;
};

TEST_F(DistributeModulesThreadTest, TheClientModuleIsDistributedButNotRecordedAndARefusedOneSkipsTheFolders) {
  const std::string clientId = IdText(ClientModuleThread::kIdClient);
  struct Case {
    int clientResult;
    std::vector<std::string> events;
  };
  std::vector<std::string> served = Steps({{0, 0}, {1, 0}, {2, 0}});
  served.push_back("done");
  std::vector<std::string> refused = Steps({{0, 0}});
  for (const char* e : {"start 1", "client untrusted", "finish 1 35", "start 2", "finish 2 22", "done"})
    refused.push_back(e);
  const std::vector<Case> cases = {{kResultSuccess, served}, {kResultNotSignedByVendor, refused}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientResult);
    ResetFolders();
    std::wstring extracted;
    app_.GetElementDownloadPath(extracted, ClientModuleThread::kIdClient);
    ASSERT_TRUE(WriteBytes(fs::path(platform::ToUtf8(extracted)) / "client.msi", {'c'}));
    const fs::path folder = deliveryRoot_ / "one";
    std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe")};
    ClientModuleThread thread(c.clientResult);
    EXPECT_EQ(Run(thread, modules, {folder}), c.events);
    EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{IdUpper(kIdA)});
    const std::vector<char> table = ReadBytes(Cache() / "DistributionInfo.tbl");
    if (c.clientResult == kResultSuccess) {
      EXPECT_NE(std::string(table.begin(), table.end()).find(clientId), std::string::npos);
      EXPECT_EQ(ReadBytes(folder / clientId / "client.msi"), std::vector<char>{'c'});
      EXPECT_EQ(ReadBytes(folder / "DistributionInfo.tbl"), table);
      ASSERT_EQ(modules.size(), 2u);  // appended to the owner's list
    } else {
      EXPECT_TRUE(table.empty());
      EXPECT_FALSE(fs::exists(folder / clientId));
    }
  }
}

// Stops itself, as an owner that closes does, once the first delivery
// folder is served.
class StopAfterFirstFolderThread : public NoClientModuleThread {
 public:
  ~StopAfterFirstFolderThread() override { stop(); }
  int distribute(const std::wstring& folder, const std::vector<int>* results, int n) override {
    const int result = NoClientModuleThread::distribute(folder, results, n);
    stopEvent.Set();
    return result;
  }
};

// The module folders of the next delivery folders are copied ahead while
// one is served; a run stopped between folders reports no further step and
// leaves the folders it did not reach as they were, without those copies.
TEST_F(DistributeModulesThreadTest, AStopBetweenFoldersLeavesTheOthersUntouched) {
  const fs::path one = deliveryRoot_ / "one", two = deliveryRoot_ / "two", three = deliveryRoot_ / "three";
  ASSERT_TRUE(WriteBytes(two / "DistributionInfo.tbl", {'o', 'l', 'd'}));
  ASSERT_TRUE(WriteBytes(two / IdText(kIdA) / "Setup.exe", {'p', 'r', 'e', 'v'}));
  fs::create_directories(three);
  const auto twoBefore = Tree(two);
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe"), Module(kIdC, "pipe-c.exe")};
  StopAfterFirstFolderThread thread;
  const auto events = Run(thread, modules, {one, two, three}, [&] {
    // Cancelled once the first folder has its table: the run stopped itself
    // before, the cancel waits for its end.
    for (int i = 0; i < 12000 && !fs::exists(one / "DistributionInfo.tbl"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  auto expected = Steps({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  expected.push_back("cancelled");
  EXPECT_EQ(events, expected);
  EXPECT_EQ(ReadBytes(one / "DistributionInfo.tbl"), ReadBytes(Cache() / "DistributionInfo.tbl"));
  for (std::uint64_t id : {kIdA, kIdC}) EXPECT_EQ(Tree(one / IdText(id)), Tree(Cache() / IdText(id)));
  EXPECT_EQ(Tree(two), twoBefore);
  EXPECT_TRUE(fs::is_empty(three));
  for (const fs::path& folder : {one, two, three}) EXPECT_FALSE(HasTempEntry(folder)) << folder;
}

// The client tool's module for real: its update information and package
// from the gateway (the site's veskaclient module), found, not offered, or
// refused by the publisher check.
TEST_F(DistributeModulesThreadTest, TheClientModuleComesFromItsUpdateInformationOnTheGateway) {
  const HttpEnv& env = HttpEnv::Get();
  const ScopedGatewayHosts hosts(root_.path(), gateway().port());
  const ScopedClientPackage clientPackage(root_.path() / "client-package.exe");
  const veska_fixtures::SiteModule& client = clientPackage.client();
  ASSERT_EQ(client.key, "veskaclient");
  const std::string clientId = IdText(client.id);
  const fs::path& package = clientPackage.package();
  const fs::path& kept = clientPackage.kept();

  // A module of the client tool's cached update information (a package
  // beside the cached file), last written at the given time.
  std::wstring updates;
  app_.GetUpdatesDirectory(updates);
  const fs::path cachedInfo = fs::path(platform::ToUtf8(updates)) / "cached";
  constexpr std::uint64_t kIdCached = 0x0001000000000009ull;
  auto cacheClientModule = [&](const std::string& lastWriteTime) {
    fs::create_directories(cachedInfo);
    fs::copy_file(kept, cachedInfo / "cached-client.exe", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(veska_fixtures::WriteText(
        (cachedInfo / "nr_veskaclient.tbl").string(),
        "<tavrinOnlineUpdate>\n  <NorrelModule type=\"module\">\n    <path>cached-client.exe</path>\n"
        "    <name>cached client</name>\n    <id>" + IdText(kIdCached) + "</id>\n    <size>" +
            std::to_string(fs::file_size(kept)) + "</size>\n    <lastWriteTime>" + lastWriteTime +
            "</lastWriteTime>\n  </NorrelModule>\n</tavrinOnlineUpdate>\n"));
  };

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> events;
    std::string delivered;  // the client module's id text, empty for none
    bool packageDownloaded;
  };
  std::vector<std::string> served = Steps({{0, 0}, {1, 0}, {2, 0}});
  served.push_back("done");
  // The cache step reports what the update information's download ended with.
  auto notFetched = [](int result) {
    std::vector<std::string> events = Steps({{0, 0}, {1, result}, {2, kResultDistributionSkipped}});
    events.push_back("done");
    return events;
  };
  std::vector<std::string> refused = Steps({{0, 0}});
  for (const char* e : {"start 1", "client untrusted", "finish 1 35", "start 2", "finish 2 22", "done"})
    refused.push_back(e);
  const std::vector<Case> cases = {
      {"found", [] {}, served, clientId, true},
      {"update information not served",
       [&] { ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_veskaclient.cab", "status", "503")); },
       notFetched(kResultHttpStatus), "", false},
      {"update information broken off",
       [&] { ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_veskaclient.cab", "drop", "")); },
       notFetched(kResultInternetError), "", false},
      {"package of another publisher",
       [&] { fs::copy_file(env.sample("other-org.exe"), package, fs::copy_options::overwrite_existing); },
       refused, "", true},
      // The offered module was last written 2024.1.1 9:05.
      {"a newer cached module", [&] { cacheClientModule("2025.1.1 9:05"); }, served, IdText(kIdCached), false},
      {"a cached module of the same time loses", [&] { cacheClientModule("2024.1.1 9:05"); }, served, clientId,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gateway().ClearFaults();
    fs::copy_file(kept, package, fs::copy_options::overwrite_existing);
    ResetFolders();
    std::error_code ec;
    fs::remove_all(cachedInfo, ec);
    c.prepare();
    const long hits = gateway().Hits(client.url);
    const fs::path folder = deliveryRoot_ / "one";
    std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe")};
    CDistributeModulesThread thread;
    EXPECT_EQ(Run(thread, modules, {folder}), c.events);
    EXPECT_EQ(gateway().Hits(client.url) > hits, c.packageDownloaded);
    EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{IdUpper(kIdA)});
    const std::set<std::string> entries = Entries(folder);
    EXPECT_EQ(entries.count(clientId) + entries.count(IdText(kIdCached)), c.delivered.empty() ? 0u : 1u);
    if (c.delivered.empty()) continue;
    EXPECT_TRUE(fs::exists(folder / c.delivered / "Setup.exe"));
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[1].GetKey(), L"veskaclient");
    const std::vector<char> table = ReadBytes(Cache() / "DistributionInfo.tbl");
    const std::string text(table.begin(), table.end());
    // The client tool's module is listed first.
    EXPECT_LT(text.find(c.delivered), text.find(IdText(kIdA))) << text;
    EXPECT_NE(text.find("<updateInfoKey>veskaclient</updateInfoKey>"), std::string::npos) << text;
    EXPECT_EQ(ReadBytes(folder / "DistributionInfo.tbl"), table);
    EXPECT_EQ(Tree(folder / c.delivered), Tree(Cache() / c.delivered));
    EXPECT_TRUE(FilesIn(FilesDir()).empty());
  }
  const std::string log = Log();
  for (const char* line : {"[downloadUpdateInfo]Function Start...", "[downloadUpdateInfo]Check inquiry is end.",
                           "[downloadUpdateInfo]End Download Info. result is 0", "[downloadUpdateInfo]Function End. ",
                           "[DownloadClientUpdateModule]Check inquiry.",
                           "[downloadUpdateInfo]End Download Info. result is 7"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A second run waits for the machine-wide distribution lock: it goes on
// when the holder lets go within the wait, else it ends with 29 having
// touched nothing.
TEST_F(DistributeModulesThreadTest, ASecondRunWaitsForTheDistributionLockThenGivesUp) {
  struct Case {
    const char* name;
    int releaseAfterMs;  // -1: held for the whole wait
    std::vector<std::string> events;
  };
  std::vector<std::string> ran = Steps({{0, 0}, {1, 0}, {2, 0}});
  ran.push_back("done");
  const std::vector<Case> cases = {
      {"released during the wait", 300, ran},
      {"held for the whole wait", -1, {"failed 29"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFolders();
    platform::RegDeleteTree(HKEY_CURRENT_USER, kDeliveryKey);
    ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kDeliveryKey, L"00000000000000AB", 1), ERROR_SUCCESS);
    CMutexLock other(kDistributionLockName);
    ASSERT_EQ(other.Lock(0), 1);
    std::thread releaser;
    if (c.releaseAfterMs >= 0) {
      releaser = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
        other.Unlock();
      });
    }
    const fs::path folder = deliveryRoot_ / "one";
    std::vector<CUpdateInfoElement> modules = {Module(kIdA, "pipe-a.exe")};
    NoClientModuleThread thread;
    thread.setLockWaitMilliseconds(1500);
    EXPECT_EQ(Run(thread, modules, {folder}), c.events);
    if (releaser.joinable()) releaser.join();
    if (c.releaseAfterMs < 0) {
      // Nothing was touched: the earlier run's marks stay, no folder, no cache.
      EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{L"00000000000000AB"});
      EXPECT_FALSE(fs::exists(folder));
      EXPECT_FALSE(fs::exists(Cache() / "DistributionInfo.tbl"));
      EXPECT_NE(Log().find("[executeDistributionMain]Another distribution is still running. Function is end."),
                std::string::npos);
    } else {
      EXPECT_EQ(DeliveryValues(), std::set<std::wstring>{IdUpper(kIdA)});
    }
  }
}

TEST_F(DistributeModulesThreadTest, CopyDirRefusesPathsTheShellBuffersCannotHold) {
  CDistributeModulesThread thread;
  const std::wstring missing = platform::FromUtf8((root_.path() / "missing").string());
  auto path = [&](std::size_t length) { return missing + std::wstring(length - missing.size(), L'a'); };
  struct Case {
    std::wstring source, destination;
    int result;
  };
  const std::wstring target = platform::FromUtf8((root_.path() / "target").string());
  const std::vector<Case> cases = {
      {L"", target, kResultMissingArgument},
      {path(258), target, kResultCopyFailed},  // fits; the source does not exist
      {path(259), target, kResultFailed},       // with "\*" one character too long
      {target, path(260), kResultCopyFailed},
      {target, path(261), kResultFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(thread.copyDir(c.source, c.destination), c.result) << c.source.size();
}

}  // namespace
}  // namespace http_test
