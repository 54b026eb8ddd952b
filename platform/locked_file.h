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
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return held_; }
  int Error() const { return error_; }  // errno when not held

 private:
  int fd_ = -1;
  bool held_ = false;
  int error_ = 0;
};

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
