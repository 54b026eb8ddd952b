// Small files that several processes read and rewrite (registry hives, ini
// files): a lock file next to the data serialises them, and every rewrite
// goes to a temp file that is fsynced and renamed over the old one, so a
// reader sees either the old or the new file, never a mix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

class FileLock {
 public:
  // Opens (creating with mode) lockPath and takes a shared or exclusive
  // flock, waiting as long as it takes. Without write access to the folder
  // an existing lock file is opened read-only, which flock allows.
  FileLock(const std::string& lockPath, bool exclusive, mode_t mode);
  // A lock file in the machine lock folder (OpenMachineLockFile), waiting at
  // most timeoutMs for the flock; Error() is ETIMEDOUT when it stayed busy.
  static FileLock InMachineLockFolder(const std::string& name, bool exclusive, unsigned timeoutMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return held_; }
  int Error() const { return error_; }  // errno when not held

 private:
  FileLock(int fd, int openError, bool exclusive, unsigned timeoutMs);

  int fd_ = -1;
  bool held_ = false;
  int error_ = 0;
};

// flock(op) on fd, trying for at most timeoutMs (flock itself has no
// time-out: short, growing sleeps between tries). 0, ETIMEDOUT while another
// holder keeps it, or another errno.
int FlockWithin(int fd, int op, unsigned timeoutMs);

// Opens (creating with mode when missing) the lock file name in the machine
// lock folder (MachineLockRoot) without following a symbolic link, neither for
// the folder nor for the file. The folder must be ours, root's or the
// administrators' group's (the group of its parent folder, which root or we
// own) and not writable by others; the file must be a regular file owned by
// us, root or that group. Anything else is refused with EPERM, as is a folder
// that cannot be made. Returns the descriptor, or -1 with *error set.
int OpenMachineLockFile(const std::string& name, mode_t mode, int* error);

// Reads a whole file of at most maxBytes (longer files are cut there).
// Returns 0, ENOENT when the file is missing, or another errno.
int ReadSmallFile(const std::string& path, std::string* out, std::size_t maxBytes);

// Replaces path atomically with data: temp file in the same folder with
// mode, written, fsynced, renamed, folder fsynced. Returns 0 or an errno.
int ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

// Creates every missing folder of path with mode. Returns 0 or an errno.
int MakeFolderPath(const std::string& path, mode_t mode);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace platform
