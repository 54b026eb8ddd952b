#include "platform/durable.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {

std::atomic<std::uint64_t> g_fileSyncs{0};
std::atomic<std::uint64_t> g_folderSyncs{0};

int Sync(int fd, std::atomic<std::uint64_t>& counter) {
  counter.fetch_add(1, std::memory_order_relaxed);
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

int SyncFile(int fd) { return Sync(fd, g_fileSyncs); }

int SyncFolder(int fd) { return Sync(fd, g_folderSyncs); }

DurableSyncCounts GetDurableSyncCounts() {
  return {g_fileSyncs.load(std::memory_order_relaxed), g_folderSyncs.load(std::memory_order_relaxed)};
}

}  // namespace platform
