/*
 * Wraps fsync and syncfs: one helper counts each request in the atomic counter for its kind, makes
 * the call and repeats it while a signal interrupts it. The counters are shared by the whole
 * process and can be read from any thread.
 */
#include "platform/durable.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

std::atomic<std::uint64_t> g_fileSyncs{0};
std::atomic<std::uint64_t> g_folderSyncs{0};
std::atomic<std::uint64_t> g_fileSystemSyncs{0};

int Sync(int fd, std::atomic<std::uint64_t>& counter, int (*sync)(int)) {
  // Counted once per request and before the call, so repeats after EINTR add nothing and a failed
  // sync counts too.
  counter.fetch_add(1, std::memory_order_relaxed);
  while (sync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int SyncFile(int fd) { return Sync(fd, g_fileSyncs, ::fsync); }

int SyncFolder(int fd) { return Sync(fd, g_folderSyncs, ::fsync); }

int SyncFileSystem(int fd) { return Sync(fd, g_fileSystemSyncs, ::syncfs); }

DurableSyncCounts GetDurableSyncCounts() {
  return {g_fileSyncs.load(std::memory_order_relaxed), g_folderSyncs.load(std::memory_order_relaxed),
          g_fileSystemSyncs.load(std::memory_order_relaxed)};
}

}  // namespace platform
