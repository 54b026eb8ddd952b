/*
 * Checks manual-reset events and named locks between threads, between objects of one process and
 * between processes. The event tests wait on an array of events, where the order of the array
 * decides which one is reported. The lock tests make a TestRoot before their first NamedMutex,
 * because the lock files go into the "locks" folder under that root. Another process is played by
 * a helper program that takes the lock and says so on its output. The last test prepares the lock
 * folder itself before the lock object is made, as the object judges what it finds there on
 * construction.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QProcess>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/strformat.h"
#include "platform/sync.h"
#include "support/test_root.h"

namespace {

using platform::ManualResetEvent;
using platform::NamedMutex;
using platform::WaitForMultipleEvents;

TEST(Events, LowestSignalledIndexWinsSoStopBeatsStart) {
  ManualResetEvent stop, start;
  // The position in the array is the priority: stop has index 0 and wins when both events are set.
  ManualResetEvent* pair[] = {&stop, &start};
  EXPECT_EQ(WaitForMultipleEvents(pair, 2, 0), WAIT_TIMEOUT);
  start.Set();
  EXPECT_EQ(WaitForMultipleEvents(pair, 2, 0), WAIT_OBJECT_0 + 1);
  // This would hang if the wait before it had reset start.
  EXPECT_EQ(WaitForMultipleEvents(pair, 2, INFINITE), WAIT_OBJECT_0 + 1) << "manual reset: stays set";
  stop.Set();
  EXPECT_EQ(WaitForMultipleEvents(pair, 2, 0), WAIT_OBJECT_0);
  stop.Reset();
  start.Reset();
  EXPECT_FALSE(start.IsSet());
  EXPECT_EQ(start.Wait(10), WAIT_TIMEOUT);
  // A null array is answered with a failure even though the count says 2.
  EXPECT_EQ(WaitForMultipleEvents(nullptr, 2, 0), WAIT_FAILED);
}

TEST(Events, ASetFromAnotherThreadWakesEveryWaiter) {
  ManualResetEvent stop, start;
  ManualResetEvent* pair[] = {&stop, &start};
  std::atomic<int> woken{0};
  // Each thread writes only its own slot, and the slots are read after the joins.
  std::atomic<DWORD> results[3];
  std::thread waiters[3];
  for (int i = 0; i < 3; ++i)
    waiters[i] = std::thread([&, i] {
      // The loop variable is captured by value, since it moves on while the thread starts.
      results[i] = WaitForMultipleEvents(pair, 2, INFINITE);
      ++woken;
    });
  // Threads may reach their wait before or after this call. Both ways work because the event stays
  // set; one that reset itself would release a single waiter and leave the others hanging.
  stop.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  for (auto& r : results) EXPECT_EQ(r.load(), WAIT_OBJECT_0);
}

TEST(NamedLock, SecondWaitOnTheSameObjectNeverSucceeds) {
  veska_test::TestRoot root;
  NamedMutex lock(L"TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK");
  ASSERT_TRUE(lock.IsValid());
  EXPECT_EQ(lock.Wait(0), WAIT_OBJECT_0);
  // The lock is not recursive: the holder's second wait gives WAIT_TIMEOUT even with INFINITE, so
  // a caller cannot deadlock on itself.
  EXPECT_EQ(lock.Wait(INFINITE), WAIT_TIMEOUT) << "returns at once, still held";
  // The lock belongs to the object, not to the process or thread, so a second object of the same
  // name is kept out too.
  NamedMutex other(L"TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK");
  EXPECT_EQ(other.Wait(50), WAIT_TIMEOUT);
  lock.Release();
  EXPECT_EQ(other.Wait(50), WAIT_OBJECT_0);
  // Characters that could form a path are written as % and their hex code: "../x" becomes
  // "%2E%2E%2Fx".
  NamedMutex unrelated(L"../x/Global\\other");
  EXPECT_EQ(unrelated.Wait(0), WAIT_OBJECT_0) << "other names are other locks";
  EXPECT_TRUE(std::filesystem::exists(root.path() / "locks" / "%2E%2E%2Fx%2FGlobal%5Cother.lock"))
      << "a name never leaves the lock folder";
}

TEST(NamedLock, HeldByAnotherProcessUntilItIsKilled) {
  veska_test::TestRoot root;
  QProcess holder;
  holder.start(PLATFORM_TEST_HELPER, {"hold", "TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK"});
  ASSERT_TRUE(holder.waitForStarted(30000));
  // Until the helper reports "held", this process could win the race for the lock.
  ASSERT_TRUE(holder.waitForReadyRead(60000));
  ASSERT_EQ(holder.readAllStandardOutput().trimmed().toStdString(), "held");

  NamedMutex lock(L"TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK");
  EXPECT_EQ(lock.Wait(300), WAIT_TIMEOUT);
  holder.kill();  // SIGKILL: the holder never releases it itself
  ASSERT_TRUE(holder.waitForFinished(30000));
  EXPECT_EQ(lock.Wait(30000), WAIT_OBJECT_0);
}

// A lock folder or lock file that anyone but us, root or the administrators'
// group could have made is refused, never waited on: another user could
// otherwise hold every start of the tool.
TEST(NamedLock, LockFilesAndFoldersOthersCouldHaveMadeAreRefused) {
  const std::string name = "TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needsRoot;
    // Runs before the NamedMutex is made and builds the state it must refuse.
    void (*prepare)(const std::filesystem::path& locks, const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"lock file is a symbolic link", false,
       [](const std::filesystem::path& locks, const std::filesystem::path& file) {
         std::filesystem::create_directories(locks);
         // The link points to nothing, so opening it with plain creation would make the file
         // "elsewhere".
         std::filesystem::create_symlink(locks / "elsewhere", file);
       }},
      {"lock folder is a symbolic link", false,
       [](const std::filesystem::path& locks, const std::filesystem::path&) {
         std::filesystem::create_directories(locks.parent_path() / "real");
         std::filesystem::create_directory_symlink(locks.parent_path() / "real", locks);
       }},
      {"lock folder writable by everyone", false,
       [](const std::filesystem::path& locks, const std::filesystem::path&) {
         // The chmod is separate because the umask would cut the mode. The sticky bit does not
         // make a folder open to everyone acceptable.
         std::filesystem::create_directories(locks);
         ::chmod(locks.c_str(), 01777);
       }},
      {"lock file of another user", true,
       [](const std::filesystem::path& locks, const std::filesystem::path& file) {
         std::filesystem::create_directories(locks);
         std::ofstream(file).put('x');
         // A failed assertion leaves only this lambda; the test records it and goes on.
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       }},
      {"lock folder of another user", true,
       [](const std::filesystem::path& locks, const std::filesystem::path&) {
         std::filesystem::create_directories(locks);
         ASSERT_EQ(::chown(locks.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) continue;  // only root can make another user's file
    // A fresh root for each case, so nothing prepared earlier is left in the lock folder.
    veska_test::TestRoot testRoot;
    const auto locks = testRoot.path() / "locks";
    c.prepare(locks, locks / (name + ".lock"));
    NamedMutex lock(platform::FromUtf8(name));
    EXPECT_FALSE(lock.IsValid());
    EXPECT_EQ(lock.Error(), EPERM);
    EXPECT_EQ(lock.Wait(0), WAIT_FAILED);
  }
  // The same folder made by us is used, and keeps group members in.
  veska_test::TestRoot testRoot;
  NamedMutex lock(platform::FromUtf8(name));
  ASSERT_TRUE(lock.IsValid());
  EXPECT_EQ(lock.Wait(0), WAIT_OBJECT_0);
  struct stat st {};
  ASSERT_EQ(::lstat((testRoot.path() / "locks").c_str(), &st), 0);
  // The setgid bit passes the folder's group on to files made in it, and others get no access.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

}  // namespace
