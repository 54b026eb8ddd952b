// The named machine-wide lock, within one process and across processes.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/mutex_lock.h"
#include "support/test_root.h"

// Checks that CMutexLock objects of one name exclude each other, both inside this process and
// against another one, while different names stay independent. For the second process, StartHolder
// spawns a helper and uses two pipes: the helper's stdout announces the lock, and its stdin keeps
// it waiting. The spawned helper inherits this environment.
extern char** environ;

namespace {

TEST(MutexLock, Names) {
  EXPECT_EQ(CMutexLock().GetName(), L"TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK");
  EXPECT_EQ(std::wstring(kSelfUpdaterLockName), L"TV_ONLINE_UPDATE_CE_MANAGER_SELF_UPDATER_MUTEX_LOCK");
  EXPECT_EQ(std::wstring(kSelfUpdateHelperLockName), L"TV_ONLINE_UPDATE_CE_MANAGER_SELF_UPDATE_HELPER_MUTEX_LOCK");
  EXPECT_EQ(CMutexLock(static_cast<const wchar_t*>(nullptr)).GetName(), L"");
}

TEST(MutexLock, SecondLockOnTheSameObjectFailsAtOnce) {
  veska_test::TestRoot root;
  CMutexLock lock;
  EXPECT_FALSE(lock.IsLocked());
  ASSERT_EQ(lock.Lock(3000), 1);
  // The long wait is deliberate: if the object waited for itself, the test would stall here.
  EXPECT_EQ(lock.Lock(60000), 0);  // returns at once
  EXPECT_TRUE(lock.IsLocked());
  CMutexLock other;
  EXPECT_EQ(other.Lock(50), 0);
  EXPECT_FALSE(other.IsLocked());
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_EQ(other.Lock(3000), 1);
  // Taken while other still holds the default name.
  CMutexLock differentName(kSelfUpdaterLockName);
  EXPECT_EQ(differentName.Lock(3000), 1);
}

TEST(MutexLock, ReleasedWhenDestroyed) {
  veska_test::TestRoot root;
  {
    CMutexLock lock;
    ASSERT_EQ(lock.Lock(3000), 1);
  }
  CMutexLock again;
  EXPECT_EQ(again.Lock(3000), 1);
}

// Starts the helper that holds the lock until killed; returns its pid once
// it reports that it holds the lock.
pid_t StartHolder(const std::string& name, int* stdinFd) {
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own stdin, or it would never see end of file
  // there.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = COMMON_LOCK_HOLDER;
  char* argv[] = {program.data(), const_cast<char*>(name.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) return -1;
  // The parent's copy of out[1] is closed by now, so a helper that exits silently ends the read
  // loop instead of blocking it.
  std::string said;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') said.push_back(c);
  ::close(out[0]);
  *stdinFd = in[1];
  if (said != "LOCKED") {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(MutexLock, HeldByAnotherProcessUntilItDies) {
  veska_test::TestRoot root;
  int holderStdin = -1;
  // This is the default name checked in Names, so the default-constructed lock below competes with
  // the helper.
  pid_t pid = StartHolder("TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK", &holderStdin);
  ASSERT_GT(pid, 0);
  CMutexLock lock;
  EXPECT_EQ(lock.Lock(300), 0);
  EXPECT_FALSE(lock.IsLocked());
  CMutexLock helperLock(kSelfUpdateHelperLockName);
  EXPECT_EQ(helperLock.Lock(3000), 1);  // another name is independent
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(holderStdin);
  EXPECT_EQ(lock.Lock(30000), 1);  // freed by the kernel when the holder died
}

}  // namespace
