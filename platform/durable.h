// Making a replacement survive a power loss: a file that takes another's
// name is synced before the rename, and the folder whose entries changed is
// synced after it (ext4, xfs and btrfs may otherwise show an empty or old
// file after a crash). Every such sync of the layer goes through here, so
// tests can see that a writer did both.
#pragma once

#include <cstdint>

namespace platform {

// fsync of an open file; 0 or an errno value.
int SyncFile(int fd);
// fsync of an open folder, after names in it changed; 0 or an errno value.
int SyncFolder(int fd);
// syncfs of the file system that holds the open file or folder: one flush for
// many files written without their own; 0 or an errno value.
int SyncFileSystem(int fd);

// How many of each this process has done (for tests).
struct DurableSyncCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t fileSystems = 0;
};
DurableSyncCounts GetDurableSyncCounts();

}  // namespace platform
