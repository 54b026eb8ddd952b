// The management tool's update of itself without any window: CSelfRenewgate
// with scripted answers against the loopback gateway, which offers a signed
// veskamanager package made at test time; the helper it starts is a small
// script that records its arguments. Also the package download thread.
#include <QCoreApplication>
#include <QObject>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/self_update_info.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/res/resource.h"
#include "manager/selfupdate/self_renewgate.h"
#include "manager/selfupdate/self_update_module_download.h"
#include "net/http/http_env.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "support/recording_observer.h"

namespace http_test {
namespace {

// Made on first use and never deleted, so it outlives every test. QCoreApplication keeps
// references to argc and argv, which is why they are static too.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "selfupdate_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The machine's record that the update idText was installed.
void RecordInstalled(const std::wstring& idText) {
  HKEY key = nullptr;
  // The key itself is the record: its name is the id, and no value is written below it. The ASSERT
  // leaves only this function, so a caller that must stop has to check for the failure.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kInstalledSelfUpdateRecordsKey) + L"\\" + idText).c_str(),
                            KEY_WRITE, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// CSelfRenewgate with the administrator's answer scripted, its messages
// recorded and its helper a recording script.
class ScriptedRenewgate : public CSelfRenewgate {
 public:
  // The answer and the helper path are inputs, set before UpdateSelf; the counters, the name and
  // the messages are what it left behind. They add up over several calls until a test resets them.
  int confirmAnswer = kSelfRenewgateYes;
  int confirmCalls = 0;
  std::wstring confirmedName;
  std::vector<UINT> messages;
  int signatureDialogs = 0;
  std::wstring helperPath;

  int confirmUpdateSelf(const CUpdateInfoElement& element) override {
    ++confirmCalls;
    confirmedName = element.GetName();
    return confirmAnswer;
  }
  int ShowMessage(UINT stringId) override {
    messages.push_back(stringId);
    return IDOK;
  }
  // An empty helperPath acts as a helper that could not be found: 0 is returned and the output
  // stays untouched.
  int GetHelperPath(std::wstring* out) override {
    if (!out || helperPath.empty()) return 0;
    *out = helperPath;
    return 1;
  }

 protected:
  // Counted apart from messages, so a test can tell the signature dialog from the message that
  // follows it.
  void showSignatureFailed() override { ++signatureDialogs; }
};

class SelfRenewgateTest : public DownloadTest {
 protected:
  // The application object comes first, before the fixture's Qt objects are put to use. An ASSERT
  // that fails in the base SetUp returns only from there, so the check after it is needed to stop
  // here as well.
  void SetUp() override {
    App();
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string hosts = (root_.path() / "hosts.ini").string();
    const std::string text = "[Hosts]\r\nDownloadGateway=127.0.0.1:" + std::to_string(gateway().port()) + "\r\n";
    ASSERT_TRUE(WriteBytes(hosts, std::vector<char>(text.begin(), text.end())));
    ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
    // The fixture's own copy, which Offer extends with the module, instead of the object that
    // HttpEnv holds.
    site_ = HttpEnv::Get().site();

    // The helper: records its arguments, one a line.
    helper_ = root_.path() / "bin" / "RenewgateHelper";
    fs::create_directories(helper_.parent_path());
    // The script writes next to itself, to RenewgateHelper.args. printf repeats its format for
    // each argument, so -INI and a path become two lines. The temporary stream closes at the end
    // of the statement, which completes the file before it is made executable and run.
    std::ofstream(helper_) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n";
    ::chmod(helper_.c_str(), 0755);
    renewgate_.helperPath = helper_.wstring();
    // UpdateSelf(nullptr) needs an owner window and returns kSelfUpdateNothingDone without one; a
    // plain QObject is enough to register a handle.
    renewgate_.SetOwnerWindow(platform::RegisterWindow(&owner_));
  }
  void TearDown() override {
    // A test that dropped the window itself has set the owner to 0, so the handle is not
    // unregistered twice.
    platform::UnregisterWindow(renewgate_.GetOwnerWindow());
    ::unsetenv("VESKA_HOSTS_FILE");
  }

  // Offers module as the management tool's update.
  void Offer(const veska_fixtures::SelfUpdateOffer& module) {
    // On success offered_ describes the published package: the tests take its id, URL and local
    // file from there.
    std::string error;
    ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&site_, HttpEnv::Get().pki(), module, &offered_, &error)) << error;
  }
  // Sixteen lower-case hex digits with leading zeros: 0x00020000000000ab becomes
  // "00020000000000ab". Installed records are compared with regard to letter case, so the format
  // matters beyond folder names.
  static std::wstring IdText(std::uint64_t id) { return platform::Format(L"%016I64x", id); }
  // The all-users folder, where each update is expanded into a sub-folder named by its id;
  // FilesDir() is the per-user folder that receives the signed package.
  fs::path CommonFiles() {
    std::wstring d;
    app_.GetCommonDownloadedFilesDirectory(d);
    return fs::path(platform::ToUtf8(d));
  }
  // The helper's arguments once it has run (it runs on its own).
  std::string HelperArgs() {
    const fs::path args = helper_.string() + ".args";
    // Waits up to five seconds (200 times 25 ms). The shell creates the file before printf fills
    // it, hence the short pause afterwards. If the helper never ran, the result is empty.
    for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ReadText(args);
  }

  QObject owner_;
  ScriptedRenewgate renewgate_;
  veska_fixtures::Site site_;
  veska_fixtures::SiteModule offered_;
  fs::path helper_;
};

TEST_F(SelfRenewgateTest, ConfirmedUpdateDownloadsExpandsWritesTheInstructionFileAndStartsTheHelper) {
  veska_fixtures::SelfUpdateOffer module;
  module.version = "1.0.2.0";
  Offer(module);

  // A null element makes UpdateSelf fetch the update information itself, so this run covers the
  // whole way from the information file to the helper.
  ASSERT_EQ(renewgate_.UpdateSelf(nullptr), kSelfUpdateHelperStarted) << Log();
  EXPECT_EQ(renewgate_.confirmCalls, 1);
  EXPECT_EQ(renewgate_.confirmedName, L"VESKA管理ツール (1.0.2.0)");
  EXPECT_TRUE(renewgate_.messages.empty());

  const fs::path folder = CommonFiles() / platform::ToUtf8(IdText(module.id));
  const fs::path installer = folder / "Setup.exe";
  const fs::path ini = folder / "Setup.ini";
  ASSERT_TRUE(fs::is_regular_file(installer));
  // The helper gets just the switch and the path of the instruction file; everything else it needs
  // has to be in that file, which is read back below.
  EXPECT_EQ(HelperArgs(), "-INI\n" + ini.string() + "\n");

  CSelfUpdateInfo info;
  ASSERT_EQ(info.ReadIni(ini.wstring().c_str(), false), 1);
  std::wstring value;
  info.GetName(value);
  EXPECT_EQ(value, L"VESKA管理ツール (1.0.2.0)");
  info.GetInstallerPath(value);
  EXPECT_EQ(value, installer.wstring());
  info.GetArgs(value);
  EXPECT_EQ(value, L"/S /N");
  EXPECT_EQ(info.GetId(), module.id);
  info.GetKey(value);
  EXPECT_EQ(value, L"veskamanager");
  info.GetCaption(value);
  EXPECT_EQ(value, kSelfRenewgateManagerName);
  // The signed package it came from, in the per-user "Downloaded Files".
  info.GetPackagePath(value);
  EXPECT_EQ(fs::path(value).parent_path(), fs::path(FilesDir()));
  // The package is kept byte for byte as it was published, beside the installer expanded from it.
  EXPECT_EQ(ReadBytes(value), ReadBytes(offered_.path));

  const std::string log = Log();
  for (const char* line : {"[UpdateSelf]Call DownloadUpdateInfo.", "[UpdateSelf]Succeeded DownloadUpdateInfo.",
                           "[UpdateSelf]Succeeded confirmUpdateSelf.", "[DownloadClientUpdateModule]Check inquiry.",
                           "[UpdateSelf]downloadUpdateModule is succeeded.", "[UpdateSelf]CheckFileTrusted result is 0",
                           "[UpdateSelf]Decompress is succeeded.", "[UpdateSelf]Call createUpdateIniFile is Succeeded.",
                           "[UpdateSelf]Function is end. "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The information file was parsed and removed.
  const auto infos = FilesIn(InfosDir());
  EXPECT_TRUE(std::none_of(infos.begin(), infos.end(),
                           [](const std::string& n) { return n.find(".tbl") != std::string::npos; }));
}

// Each case changes one thing in an otherwise successful update. The columns after the result show
// how far it got: whether the question was asked, what was shown and whether the helper ran.
TEST_F(SelfRenewgateTest, OutcomesBeforeAndAfterTheConfirmation) {
  struct Case {
    const char* name;
    std::function<void(veska_fixtures::SelfUpdateOffer&)> arrange;
    int expected;
    int confirmCalls;
    std::vector<UINT> messages;
    int signatureDialogs;
    bool helperStarted;
  };
  const std::vector<Case> cases = {
      {"declined: nothing is downloaded",
       [this](veska_fixtures::SelfUpdateOffer&) { renewgate_.confirmAnswer = kSelfRenewgateNo; },
       kSelfUpdateDeclined, 1, {}, 0, false},
      {"already recorded as installed: not offered",
       [this](veska_fixtures::SelfUpdateOffer& m) { RecordInstalled(IdText(m.id)); },
       kSelfUpdateNotAvailable, 0, {}, 0, false},
      {"a record in other letter case does not count",
       [this](veska_fixtures::SelfUpdateOffer& m) {
         // The id needs letters among its digits, otherwise upper and lower case would give the
         // same text.
         m.id = 0x00020000000000abull;
         RecordInstalled(L"00020000000000AB");
       },
       kSelfUpdateHelperStarted, 1, {}, 0, true},
      {"a package without Setup.exe ends after the extraction",
       [](veska_fixtures::SelfUpdateOffer& m) { m.withInstaller = false; },
       kSelfUpdateFailed, 1, {}, 0, false},
      {"a package of another publisher: dialog 154, then message 105",
       [](veska_fixtures::SelfUpdateOffer& m) { m.signer = &HttpEnv::Get().pki().otherOrg; },
       kSelfUpdateDeclined, 1, {IDS_UPDATEMODULE_DOWNLOAD_FAILED}, 1, false},
      {"an unsigned package: dialog 154, then message 105",
       [](veska_fixtures::SelfUpdateOffer& m) { m.unsignedPackage = true; },
       kSelfUpdateDeclined, 1, {IDS_UPDATEMODULE_DOWNLOAD_FAILED}, 1, false},
      {"the package's download fails: message 105 shown, result 1",
       [this](veska_fixtures::SelfUpdateOffer& m) {
         // Faults are set by path, so this one can be placed before Offer publishes the package
         // under that id.
         gateway().SetFault("/download/modules/" + platform::ToUtf8(IdText(m.id)) + ".exe", "status", "500");
       },
       kSelfUpdateInfoUnavailable, 1, {IDS_UPDATEMODULE_DOWNLOAD_FAILED}, 0, false},
      {"the helper cannot be started",
       [this](veska_fixtures::SelfUpdateOffer&) {
         renewgate_.helperPath = (root_.path() / "missing" / "RenewgateHelper").wstring();
       },
       kSelfUpdateFailed, 1, {}, 0, false},
      {"not connected: message 103 before anything is fetched",
       [](veska_fixtures::SelfUpdateOffer&) { ::setenv("VESKA_ASSUME_CONNECTED", "0", 1); },
       kSelfUpdateInfoUnavailable, 0, {IDS_INTERNET_NOT_CONNECTED}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start for each case.
    ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
    // Faults, answers, counters, files and installed records all outlast a single UpdateSelf. Each
    // is reset here, so a case does not depend on those before it.
    gateway().ClearFaults();
    renewgate_.confirmAnswer = kSelfRenewgateYes;
    renewgate_.confirmCalls = 0;
    renewgate_.messages.clear();
    renewgate_.signatureDialogs = 0;
    renewgate_.helperPath = helper_.wstring();
    fs::remove(helper_.string() + ".args");
    fs::remove_all(CommonFiles());
    fs::remove_all(fs::path(FilesDir()));
    // A record left by the "already recorded" case could hide the update from a later case that
    // offers the same id.
    platform::RegDeleteTree(HKEY_LOCAL_MACHINE, kInstalledSelfUpdateRecordsKey);

    veska_fixtures::SelfUpdateOffer module;
    // Comes before Offer, because most cases change the module and the package is built from it.
    c.arrange(module);
    Offer(module);
    EXPECT_EQ(renewgate_.UpdateSelf(nullptr), c.expected);
    EXPECT_EQ(renewgate_.confirmCalls, c.confirmCalls);
    EXPECT_EQ(renewgate_.messages, c.messages);
    EXPECT_EQ(renewgate_.signatureDialogs, c.signatureDialogs);
    if (c.helperStarted) {
      EXPECT_FALSE(HelperArgs().empty());
    } else {
      // The helper would run on its own, so a wrongly started one gets a moment to leave its file
      // before the check.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(fs::exists(helper_.string() + ".args"));
    }
    // The failures after the extraction are not checked here: a package without Setup.exe and a
    // helper that cannot start have already been expanded by then.
    if (c.confirmCalls == 0 || c.expected == kSelfUpdateDeclined) {
      // Nothing expanded for an update that was not confirmed or not trusted.
      EXPECT_FALSE(fs::exists(CommonFiles() / platform::ToUtf8(IdText(module.id))));
    }
  }
}

TEST_F(SelfRenewgateTest, WithoutOwnerWindowNothingIsFetched) {
  Offer(veska_fixtures::SelfUpdateOffer{});
  // Hits are compared with a count taken beforehand, since the gateway may have served this path
  // earlier.
  const long before = gateway().Hits("/download/tvupdate/nr_veskamanager.cab");
  // The handle is still needed to unregister the window, so it is replaced by 0 only afterwards.
  platform::UnregisterWindow(renewgate_.GetOwnerWindow());
  renewgate_.SetOwnerWindow(0);
  EXPECT_EQ(renewgate_.UpdateSelf(nullptr), kSelfUpdateNothingDone);
  EXPECT_EQ(gateway().Hits("/download/tvupdate/nr_veskamanager.cab"), before);
  EXPECT_EQ(renewgate_.confirmCalls, 0);
}

TEST_F(SelfRenewgateTest, NoModuleOfferedGivesFour) {
  veska_fixtures::SelfUpdateOffer unlisted;
  unlisted.listed = false;
  // The module exists but is left out of the information, so the download succeeds with an empty
  // list and the question is never asked.
  Offer(unlisted);
  EXPECT_EQ(renewgate_.UpdateSelf(nullptr), kSelfUpdateNotAvailable);
  EXPECT_NE(Log().find("[UpdateSelf]updateInfoManager's Size is Zero."), std::string::npos);
  EXPECT_EQ(renewgate_.confirmCalls, 0);
}

// With an element given, the missing owner window does not matter and the information file is not
// requested again. The package is still fetched, from the path in the element.
TEST_F(SelfRenewgateTest, AnElementFromTheCacheNeedsNoWindowAndNoInformationDownload) {
  Offer(veska_fixtures::SelfUpdateOffer{});
  const long before = gateway().Hits("/download/tvupdate/nr_veskamanager.cab");
  CUpdateInfoElement element;
  element.SetId(offered_.id);
  element.SetKey(L"veskamanager");
  element.SetName(L"VESKA管理ツール (1.0.1.0)");
  element.SetPath(Url(offered_.url).c_str());
  element.SetLastWriteTime(1);
  platform::UnregisterWindow(renewgate_.GetOwnerWindow());
  renewgate_.SetOwnerWindow(0);
  EXPECT_EQ(renewgate_.UpdateSelf(&element), kSelfUpdateHelperStarted) << Log();
  EXPECT_EQ(gateway().Hits("/download/tvupdate/nr_veskamanager.cab"), before);
  EXPECT_NE(Log().find("[UpdateSelf]Use pUpdateInfoElementArg."), std::string::npos);
}

// The offered module and one in the Updates folder compete by last write time. On a tie the
// offered one wins, so the second case must download it.
TEST_F(SelfRenewgateTest, ACachedModuleIsChosenOnlyWhenStrictlyNewer) {
  veska_fixtures::SelfUpdateOffer module;  // offered with 2025.6.1 9:05
  Offer(module);
  struct Case {
    const char* lastWriteTime;
    bool cachedChosen;
  };
  // One minute newer than the offered 9:05, then exactly equal: the two sides of the comparison.
  for (const Case& c : std::vector<Case>{{"2025.6.1 9:06", true}, {"2025.6.1 9:05", false}}) {
    SCOPED_TRACE(c.lastWriteTime);
    fs::remove(helper_.string() + ".args");
    // Without this, the Setup.ini of the first round could satisfy the checks of the second.
    fs::remove_all(CommonFiles());
    // A cached update in a sub-folder of the Updates folder, its package beside it.
    std::wstring updates;
    app_.GetUpdatesDirectory(updates);
    const fs::path cache = fs::path(platform::ToUtf8(updates)) / "cached";
    fs::create_directories(cache);
    // The cached package has the offered one's bytes, so it passes the same signature check and
    // contains the same installer. The second round finds the file already there and overwrites
    // it.
    fs::copy_file(offered_.path, cache / "cached.exe", fs::copy_options::overwrite_existing);
    // The path is relative and leads to the package beside this file. Name and id differ from the
    // offered module's, so the question and the target folder both show which one was chosen.
    std::ofstream(cache / "nr_veskamanager.tbl")
        << "<tavrinOnlineUpdate>\n  <NorrelModule type=\"module\">\n    <path type=\"tvdl01\">cached.exe</path>\n"
           "    <name>VESKA (9.9.9.9)</name>\n    <id>0002000000000099</id>\n    <lastWriteTime>"
        << c.lastWriteTime << "</lastWriteTime>\n  </NorrelModule>\n</tavrinOnlineUpdate>\n";
    const long before = gateway().Hits(offered_.url);

    ASSERT_EQ(renewgate_.UpdateSelf(nullptr), kSelfUpdateHelperStarted) << Log();
    EXPECT_EQ(renewgate_.confirmedName, c.cachedChosen ? L"VESKA (9.9.9.9)" : L"VESKA管理ツール (1.0.1.0)");
    // The cached package costs no request; the offered one exactly one.
    EXPECT_EQ(gateway().Hits(offered_.url), before + (c.cachedChosen ? 0 : 1));
    const fs::path folder = CommonFiles() / (c.cachedChosen ? "0002000000000099" : platform::ToUtf8(IdText(module.id)));
    EXPECT_EQ(HelperArgs(), "-INI\n" + (folder / "Setup.ini").string() + "\n");
    CSelfUpdateInfo info;
    ASSERT_EQ(info.ReadIni((folder / "Setup.ini").wstring().c_str(), false), 1);
    std::wstring package;
    info.GetPackagePath(package);
    if (c.cachedChosen) {
      // The instruction file points at the package in the cache itself, not at a copy.
      EXPECT_EQ(fs::path(package), cache / "cached.exe");
    }
  }
}

TEST(SelfRenewgatePaths, InstructionFileAndInstalledRecords) {
  veska_test::TestRoot root;
  veska_test::TestApp app;
  // The real class and not the scripted one, so GetHelperPath gives the path a running program
  // would use.
  CSelfRenewgate renewgate;
  struct PathCase {
    std::wstring installer;
    int ok;
    std::wstring ini;
  };
  // Only an extension of the last path component is replaced: the dot in "/a.b/Setup" belongs to
  // the folder, so .ini is appended, and "Setup.x.exe" loses just .exe. An empty path gives 0 and
  // leaves the output empty.
  for (const PathCase& c : std::vector<PathCase>{{L"/a/b/Setup.exe", 1, L"/a/b/Setup.ini"},
                                                 {L"/a.b/Setup", 1, L"/a.b/Setup.ini"},
                                                 {L"/a/b/Setup.x.exe", 1, L"/a/b/Setup.x.ini"},
                                                 {L"", 0, L""}}) {
    std::wstring ini;
    EXPECT_EQ(renewgate.GetIniFilePath(c.installer, &ini), c.ok) << platform::ToUtf8(c.installer);
    EXPECT_EQ(ini, c.ini);
  }

  // The helper lives next to this program's own file.
  std::wstring helper;
  ASSERT_EQ(renewgate.GetHelperPath(&helper), 1);
  EXPECT_EQ(fs::path(helper).filename(), "RenewgateHelper");
  // /proc/self/exe links to the running test binary; canonical follows the link to the folder
  // where the helper is expected.
  EXPECT_EQ(fs::path(helper).parent_path(), fs::canonical("/proc/self/exe").parent_path());

  // The macro turns a failed ASSERT inside RecordInstalled into an end of this test; the table
  // below relies on the record.
  ASSERT_NO_FATAL_FAILURE(RecordInstalled(L"00020000000000ab"));
  struct RecordCase {
    const wchar_t* id;
    int installed;
  };
  // Only the exact id counts: other letter case, a text one digit short, an empty text and null
  // all give 0.
  for (const RecordCase& c : std::vector<RecordCase>{{L"00020000000000ab", 1},
                                                     {L"00020000000000AB", 0},
                                                     {L"00020000000000a", 0},
                                                     {L"", 0},
                                                     {nullptr, 0}})
    EXPECT_EQ(renewgate.IsUpdateInstalled(c.id), c.installed) << (c.id ? platform::ToUtf8(c.id) : "null");
}

// The download thread on its own: progress, done, refusal, cancel.
class SelfUpdateDownloadThreadTest : public SelfRenewgateTest {
 protected:
  // Just what the download needs. The size is 0 unless a test gives one, and the URL may name a
  // file other than the offered package.
  CUpdateInfoElement Element(const std::string& url, std::uint64_t size = 0) {
    CUpdateInfoElement e;
    e.SetId(offered_.id);
    e.SetKey(L"veskamanager");
    e.SetPath(Url(url).c_str());
    e.SetSize(size);
    return e;
  }
};

TEST_F(SelfUpdateDownloadThreadTest, ReportsProgressThenDoneOrTheRefusal) {
  Offer(veska_fixtures::SelfUpdateOffer{});
  {
    veska_test::RecordingObserver observer;
    CDownloadSelfUpdateModuleThread thread;
    thread.setObserver(&observer);
    thread.SetElement(Element(offered_.url));
    thread.start();
    ASSERT_TRUE(observer.WaitForEnd());
    // The whole list is compared, so an extra event would fail the test too. Progress is recorded
    // separately and does not appear in it.
    EXPECT_EQ(observer.Events(), std::vector<std::string>{"done"});
    std::wstring path;
    thread.GetDownloadedPath(path);
    EXPECT_EQ(ReadBytes(path), ReadBytes(offered_.path));
    const auto size = static_cast<std::uint32_t>(fs::file_size(offered_.path));
    const auto progress = observer.DownloadProgress();
    ASSERT_FALSE(progress.empty());
    // The last report has both numbers equal to the file's size: 1000 bytes would end with (1000,
    // 1000).
    EXPECT_EQ(progress.back(), std::make_pair(size, size));
  }
  struct Case {
    const char* url;
    std::vector<std::string> events;
  };
  for (const Case& c : std::vector<Case>{{"/download/modules/other-org.exe", {"file untrusted"}},
                                          {"/download/modules/missing.exe", {"failed 7"}}}) {
    SCOPED_TRACE(c.url);
    veska_test::RecordingObserver observer;
    CDownloadSelfUpdateModuleThread thread;
    thread.setObserver(&observer);
    thread.SetElement(Element(c.url));
    thread.start();
    // Waits for the first event of any kind, since these cases end with a refusal and not with
    // "done".
    ASSERT_TRUE(observer.WaitFor([](const std::vector<std::string>& e) { return !e.empty(); }));
    thread.stop();
    EXPECT_EQ(observer.Events(), c.events);
  }
  CDownloadSelfUpdateModuleThread alone;
  // Called directly on a thread object that has neither observer nor element: it returns kNoOwner
  // at once instead of downloading.
  EXPECT_EQ(alone.DownloadModule(), CDownloadSelfUpdateModuleThread::kNoOwner);
  EXPECT_EQ(SelfUpdateDownloadMessageId(kResultNotConnected), static_cast<UINT>(IDS_INTERNET_NOT_CONNECTED));
  EXPECT_EQ(SelfUpdateDownloadMessageId(kResultHttpStatus), static_cast<UINT>(IDS_UPDATEMODULE_DOWNLOAD_FAILED));
  // 0 means that there is nothing to show: a cancelled download ends without a message.
  EXPECT_EQ(SelfUpdateDownloadMessageId(kResultCancelled), 0u);
}

TEST_F(SelfUpdateDownloadThreadTest, CancelEndsAStalledDownloadWithoutReport) {
  Offer(veska_fixtures::SelfUpdateOffer{});
  // Has to be in place before the thread starts, or the download could finish before there is
  // anything to cancel.
  ASSERT_TRUE(gateway().SetFault(offered_.url, "stall"));
  veska_test::RecordingObserver observer;
  CDownloadSelfUpdateModuleThread thread;
  thread.setObserver(&observer);
  thread.SetElement(Element(offered_.url));
  thread.start();
  // Wait until the body has begun, then cancel as the dialog's button does.
  for (int i = 0; i < 400; ++i) {
    const auto progress = observer.DownloadProgress();
    // A second number above zero shows that part of the body has arrived, so the cancel meets a
    // transfer in progress. The loop gives up after ten seconds (400 times 25 ms) and cancels
    // anyway.
    if (!progress.empty() && progress.back().second > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  thread.Cancel();  // returns although the server never sends the rest
  // A cancel is reported neither as done nor as failed; the caller already knows about it.
  EXPECT_TRUE(observer.Events().empty());
  const auto files = FilesIn(FilesDir());
  // The part received before the cancel must not stay behind under an .exe name, where it could be
  // taken for a complete package.
  EXPECT_TRUE(std::none_of(files.begin(), files.end(),
                           [](const std::string& n) { return n.find(".exe") != std::string::npos; }));
}

}  // namespace
}  // namespace http_test
