// Copying VESKACommonSettings.ini into the delivery folders, and the
// distribution method stored in it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "manager/app/worker_observer.h"
#include "manager/distribution/distribute_settings_thread.h"
#include "manager/distribution/distribution_method.h"
#include "manager/distribution/distribution_target_manager.h"
#include "platform/profile.h"
#include "platform/strformat.h"
#include "support/needs_root.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using veska_test::ReadBytes;
using veska_test::WriteBytes;

namespace {

// Runs the settings copy against real folders under a test root and checks the bytes in each
// folder, the events the owner receives and the log text. The fixture stores method 1 in the
// source file, while files already in a folder hold 0, so old and new copies can be told apart.
// Tests with folders save the list first, then make the thread object and either start it or run
// it on the calling thread. ScopedMount provides folders that refuse a copy. The last test leaves
// copying aside and checks how the stored method is read and written.
std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

// What the settings thread told its owner, in order.
class RecordingObserver : public CWorkerObserver {
 public:
  void onStepFinished(int folders, int successes) override { Record({"finished", folders, successes}); }
  void onCancelled() override { Record({"cancelled", 0, 0}); }
  void onFailed(int result) override { Record({"failed", result, 0}); }
  void onDone() override { Record({"done", 0, 0}); }

  struct Event {
    std::string what;
    int a, b;
    bool operator==(const Event&) const = default;
  };
  // Returns a copy of the events once at least n have arrived, or after 30 seconds whatever is
  // there. A timeout is not reported by itself: the caller's comparison fails on the short list.
  // More than n events can come back, which shows a surplus report.
  std::vector<Event> WaitForEvents(std::size_t n) {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before waiting, so events recorded earlier are not missed, and again
    // on each wake-up.
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_events.size() >= n; });
    return m_events;
  }

 private:
  void Record(Event e) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(e));
    m_changed.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
};

// A mount for the time of a test (root only); unmounted when it goes away.
class ScopedMount {
 public:
  // A read-only view of source at target.
  static void ReadOnlyBind(ScopedMount& m, const fs::path& source, const fs::path& target) {
    // Two calls are needed because Linux ignores the read-only flag on the first bind; the remount
    // applies it.
    ASSERT_EQ(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << "bind " << target;
    // Set before the remount, so the destructor also undoes a bind whose remount failed.
    m.m_target = target;
    ASSERT_EQ(::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  }
  static void SmallTmpfs(ScopedMount& m, const fs::path& target, const char* size) {
    ASSERT_EQ(::mount("tmpfs", target.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()), 0);
    m.m_target = target;
  }
  ~ScopedMount() {
    // Empty when no mount succeeded. A detaching unmount takes the folder out of the tree even
    // while a file in it is still open.
    if (!m_target.empty()) ::umount2(m_target.c_str(), MNT_DETACH);
  }

 private:
  fs::path m_target;
};

// The temp files a copy may have left in folder.
std::vector<std::string> TempFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "VESKACommonSettings.ini" && name != "fill") names.push_back(name);
  }
  return names;
}

class SettingsDistributionTest : public ::testing::Test {
 protected:
  SettingsDistributionTest() {
    CCommonSettingsManager common;
    std::wstring path;
    common.GetSettingsFilePath(path);
    source = fs::path(platform::ToUtf8(path));
    EXPECT_TRUE(common.SetDistributionMethod(1));
  }
  // The manager used here is gone before the thread object is made, so the list reaches the thread
  // through stored state. A failed ASSERT leaves this helper, not the calling test.
  void SetFolders(const std::vector<fs::path>& folders) {
    std::vector<std::wstring> list;
    for (const auto& f : folders) list.push_back(W(f));
    CDistributionTargetManager m;
    int changed = 0;
    ASSERT_EQ(m.ChangeTargets(list, &changed), kResultSuccess);
  }

  veska_test::TestRoot root;
  veska_test::TestApp app;
  fs::path source;
};

TEST_F(SettingsDistributionTest, EveryFolderIsTriedAndTheOwnerHearsFoldersAndSuccesses) {
  const fs::path existing = root.path() / "share" / "existing";
  const fs::path missing = root.path() / "share" / "missing";
  const fs::path noParent = root.path() / "share" / "gone" / "deeper";
  const fs::path file = root.path() / "share" / "file";
  fs::create_directories(existing);
  ASSERT_TRUE(WriteBytes(file, "a file where the folder should be"));
  ASSERT_TRUE(WriteBytes(existing / "VESKACommonSettings.ini", "[CommonSettings]\r\nDistributionMethod=0\r\n"));
  // served says if the folder ends up with a copy. missing is served although its line says not
  // found: the folder is created and the copy goes on. noParent and file both fail at creation,
  // with different codes for the absent parent and for the file in the way.
  struct Case {
    fs::path folder;
    bool served;
    std::string line;
  } cases[] = {
      {existing, true, "[distribute(settings)]Copy File is succeeded."},
      {missing, true, "[distribute(settings)]Target Directory " + missing.string() + " is not found."},
      {noParent, false, "[distribute(settings)] Failed CreateDirectory(" + noParent.string() + ").err is 0x00000003"},
      {file, false, "[distribute(settings)] Failed CreateDirectory(" + file.string() + ").err is 0x000000b7"},
  };
  std::vector<fs::path> folders;
  for (const Case& c : cases) folders.push_back(c.folder);
  SetFolders(folders);

  // A client that has the old file open keeps reading the old file whole.
  const int reader = ::open((existing / "VESKACommonSettings.ini").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);

  RecordingObserver observer;
  {
    // The thread object ends with this block, before the events are counted a second time; the
    // observer is declared outside and outlives it.
    CDistributeSettingsThread thread;
    thread.setObserver(&observer);
    thread.start();
    EXPECT_EQ(observer.WaitForEvents(1), (std::vector<RecordingObserver::Event>{{"finished", 4, 2}}));
  }
  EXPECT_EQ(observer.WaitForEvents(1).size(), 1u) << "one report only";

  const std::string wanted = ReadBytes(source);
  ASSERT_NE(wanted.find("DistributionMethod=1"), std::string::npos);
  const std::string log = app.LogText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    if (c.served) {
      EXPECT_EQ(ReadBytes(c.folder / "VESKACommonSettings.ini"), wanted);
      struct stat st {};
      ASSERT_EQ(::stat((c.folder / "VESKACommonSettings.ini").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644u) << "the clients read it";
      EXPECT_EQ(TempFilesIn(c.folder), std::vector<std::string>{});
    }
    // Outside the if, since failed folders log as well. file comes after noParent, so its line
    // also shows that a failure does not end the run.
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_NE(log.find("********** StartDistributionSettings(" + c.folder.string() + ") **********"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(noParent.parent_path())) << "only one level is created";
  EXPECT_TRUE(fs::is_regular_file(file));
  // 15 is the folder creation failure, logged as the result although two of the four folders were
  // served. The tag must be matched in this spelling.
  EXPECT_NE(log.find("[distributeSettigs]End distribute result is 15"), std::string::npos);

  char old[64] = {};
  EXPECT_GT(::read(reader, old, sizeof old - 1), 0);
  ::close(reader);
  EXPECT_EQ(std::string(old), "[CommonSettings]\r\nDistributionMethod=0\r\n");
}

TEST_F(SettingsDistributionTest, WithoutFoldersTheOwnerHearsZeroOfZero) {
  RecordingObserver observer;
  CDistributeSettingsThread thread;
  thread.setObserver(&observer);
  thread.start();
  EXPECT_EQ(observer.WaitForEvents(1), (std::vector<RecordingObserver::Event>{{"finished", 0, 0}}));
}

TEST_F(SettingsDistributionTest, ACancelBeforeStartCopiesNothing) {
  const fs::path folder = root.path() / "share";
  SetFolders({folder});
  RecordingObserver observer;
  CDistributeSettingsThread thread;
  thread.setObserver(&observer);
  // The cancel must last until start, which then reports cancelled in place of finished. The
  // folder is absent at first and would have been created by a run.
  thread.cancel();
  thread.start();
  EXPECT_EQ(observer.WaitForEvents(1), (std::vector<RecordingObserver::Event>{{"cancelled", 0, 0}}));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(SettingsDistributionTest, OnTheCallingThreadTheResultIsTheFirstFailure) {
  const fs::path good = root.path() / "good";
  // The failing folder stands between two mentions of a good one: the result is the failure's
  // code, while good still gets its copy.
  SetFolders({good, root.path() / "no" / "parent", good});
  CDistributeSettingsThread thread;
  EXPECT_EQ(thread.StartExecutionWithoutMultithread(), kResultDeliveryFolderCreateFailed);
  EXPECT_EQ(thread.distributeSettingsTo(nullptr), kResultMissingArgument);
  EXPECT_EQ(ReadBytes(good / "VESKACommonSettings.ini"), ReadBytes(source));
  const std::string log = app.LogText();
  EXPECT_NE(log.find("[StartExecutionWithoutMultithread]Start..."), std::string::npos);
  EXPECT_NE(log.find("[StartExecutionWithoutMultithread]End.result is 15"), std::string::npos);

  fs::remove(source);  // nothing to copy
  const std::wstring folder = W(good);
  // good already exists, so the call gets past folder creation and fails at the copy itself.
  EXPECT_EQ(thread.distributeSettingsTo(&folder), kResultCopyFailed);
  EXPECT_TRUE(fs::exists(good / "VESKACommonSettings.ini")) << "the copy already there stays";
  EXPECT_NE(app.LogText().find("[distribute(settings)]Copy File is failed. err is 0x00000002"), std::string::npos);
}

// An unwritable share and a full disk fail that folder with 17; the other
// folders are served and the file already in the failing folder stays whole.
TEST_F(SettingsDistributionTest, AReadOnlyOrFullFolderFailsAloneAndKeepsItsOldFile) {
  VESKA_SKIP_UNLESS_ROOT("bind and tmpfs mounts");
  const fs::path before = root.path() / "before";
  const fs::path readOnly = root.path() / "readonly";
  const fs::path full = root.path() / "full";
  const fs::path after = root.path() / "after";
  const std::string oldFile = "[CommonSettings]\r\nDistributionMethod=0\r\n";
  const fs::path backing = root.path() / "backing";
  fs::create_directories(backing);
  fs::create_directories(readOnly);
  fs::create_directories(full);
  // Written before the bind, as the read-only view takes no writes; the file then appears under
  // readOnly too.
  ASSERT_TRUE(WriteBytes(backing / "VESKACommonSettings.ini", oldFile));
  ScopedMount roMount, fullMount;
  ScopedMount::ReadOnlyBind(roMount, backing, readOnly);
  ScopedMount::SmallTmpfs(fullMount, full, "16k");
  // A failed ASSERT in the static helpers returns from the helper alone, so the test has to stop
  // here itself.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(WriteBytes(full / "VESKACommonSettings.ini", oldFile));
  {
    std::string block(4096, 'x');
    std::FILE* f = std::fopen((full / "fill").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The flush brings a full disk to light at once rather than leaving bytes in the stdio buffer.
    // With 4096-byte pages, 16k is four pages: the old file takes one, fill the other three, and
    // nothing remains for a new copy.
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  SetFolders({before, readOnly, full, after});

  RecordingObserver observer;
  CDistributeSettingsThread thread;
  thread.setObserver(&observer);
  EXPECT_EQ(thread.StartExecutionWithoutMultithread(), kResultCopyFailed);
  EXPECT_EQ(observer.WaitForEvents(1), (std::vector<RecordingObserver::Event>{{"finished", 4, 2}}));

  const std::string wanted = ReadBytes(source);
  EXPECT_EQ(ReadBytes(before / "VESKACommonSettings.ini"), wanted);
  EXPECT_EQ(ReadBytes(after / "VESKACommonSettings.ini"), wanted);
  EXPECT_EQ(ReadBytes(readOnly / "VESKACommonSettings.ini"), oldFile);
  EXPECT_EQ(ReadBytes(full / "VESKACommonSettings.ini"), oldFile);
  EXPECT_EQ(TempFilesIn(full), std::vector<std::string>{});
  const std::string log = app.LogText();
  // Two different codes, one for each cause, so the log tells a read-only folder from a full one.
  EXPECT_NE(log.find("[distribute(settings)]Copy File is failed. err is 0x00000013"), std::string::npos) << log;
  EXPECT_NE(log.find("[distribute(settings)]Copy File is failed. err is 0x00000070"), std::string::npos) << log;
}

TEST(DistributionMethod, OnlyOneMeansTheInternetAndAChoiceIsStoredAsZeroOrOne) {
  veska_test::TestRoot root;
  veska_test::TestApp app;
  CCommonSettingsManager common;
  std::wstring file;
  common.GetSettingsFilePath(file);
  struct Case {
    const wchar_t* stored;  // null: no file
    // The text is judged by its leading number: "1abc" and " 1" give 1, "abc" has none and gives
    // 0, and 5 or -1 is a number other than 1, so 0.
    int choice;
  } reads[] = {{nullptr, 0}, {L"0", 0}, {L"1", 1}, {L"1abc", 1}, {L"5", 0}, {L"-1", 0}, {L"abc", 0}, {L" 1", 1}};
  for (const Case& c : reads) {
    SCOPED_TRACE(c.stored ? platform::ToUtf8(c.stored) : "no file");
    std::error_code ec;
    fs::remove(platform::ToUtf8(file), ec);
    if (c.stored) {
      fs::create_directories(fs::path(platform::ToUtf8(file)).parent_path());
      ASSERT_TRUE(WritePrivateProfileStringW(L"CommonSettings", L"DistributionMethod", c.stored, file.c_str()));
    }
    EXPECT_EQ(GetDistributionMethodChoice(common), c.choice);
  }
  const std::pair<int, const wchar_t*> writes[] = {{1, L"1"}, {0, L"0"}, {5, L"0"}, {-1, L"0"}};
  for (const auto& [choice, text] : writes) {
    EXPECT_TRUE(SetDistributionMethodChoice(common, choice));
    // The empty default tells a key that was never written from a stored 0.
    EXPECT_EQ(platform::GetProfileString(L"CommonSettings", L"DistributionMethod", L"", file), text) << choice;
  }
}

}  // namespace
