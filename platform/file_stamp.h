// Which file a path names and what it held when it was read: a cache of a
// file's contents compares the stamp of the path now with the one it was
// read under, and reads the file again when they differ.
#pragma once

#include <sys/stat.h>

namespace platform {

struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// The stamp of path now (exists false when it cannot be stat'ed).
inline FileStamp StampOf(const char* path) {
  FileStamp stamp;
  struct stat st;
  if (!path || !*path || ::stat(path, &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  return stamp;
}

}  // namespace platform
