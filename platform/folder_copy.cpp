#include "platform/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/durable.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 30;
constexpr int kMaxDepth = 64;

class CFd {
 public:
  explicit CFd(int fd = -1) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Copies the rest of in into out. 0 or an errno value.
int CopyData(int in, int out) {
  bool useRange = true;
  std::vector<char> buffer;
  for (;;) {
    if (useRange) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      useRange = false;
      buffer.resize(std::size_t{1} << 20);
    }
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

std::vector<std::string> Names(int dirFd) {
  std::vector<std::string> names;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return names;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return names;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  return names;
}

// Copies everything in the folder src into the (new, empty) folder dst.
// 0 or an errno value.
int CopyTree(int src, int dst, int depth, bool flush) {
  if (depth > kMaxDepth) return ELOOP;
  const std::vector<std::string> names = Names(src);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
      if (::mkdirat(dst, name.c_str(), (st.st_mode & 07777) | 0700) != 0) return errno;
      CFd from(::openat(src, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!from.ok()) return errno;
      CFd to(::openat(dst, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to.ok()) return errno;
      if (const int e = CopyTree(from.get(), to.get(), depth + 1, flush)) return e;
      if (flush) {
        if (const int e = SyncFolder(to.get())) return e;
      }
    } else if (S_ISREG(st.st_mode)) {
      CFd from(::openat(src, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!from.ok()) return errno;
      CFd to(::openat(dst, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
      if (!to.ok()) return errno;
      if (const int e = CopyData(from.get(), to.get())) return e;
      if (flush) {
        if (const int e = SyncFile(to.get())) return e;
      }
    }
  }
  return 0;
}

bool IsTempName(const std::string& name) {
  if (name.size() != 23 || name.compare(0, 3, "VSK") != 0 || name.compare(19, 4, ".TMP") != 0) return false;
  for (std::size_t i = 3; i < 19; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

}  // namespace

int RemoveLeftoverTempEntries(const std::wstring& folder) {
  CFd dir(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return 0;
  int removed = 0;
  for (const std::string& name : Names(dir.get())) {
    if (!IsTempName(name)) continue;
    RemoveTreeAt(dir.get(), name);
    ++removed;
  }
  return removed;
}

LONG FlushFileSystemOf(const std::wstring& folder) {
  CFd dir(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return ErrnoCode(errno);
  return ::syncfs(dir.get()) == 0 ? ERROR_SUCCESS : ErrnoCode(errno);
}

DWORD GetLastError() { return static_cast<DWORD>(ErrnoCode(errno)); }

LONG CopyFileReplacing(const std::wstring& from, const std::wstring& to, unsigned mode) {
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  CFd in(::open(NativePath(from).c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return ErrnoCode(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  CTempFile temp;
  if (const LONG code = temp.Create(FolderOf(to))) return code;
  if (const int e = CopyData(in.get(), temp.Descriptor())) return ErrnoCode(e);
  if (const LONG code = temp.SetMode(mode == kSourceMode ? (st.st_mode & 0777) : mode)) return code;
  return temp.Commit(FileNameOf(to), true);
}

LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush) {
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  CFd src(::open(NativePath(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok()) return ErrnoCode(errno);
  CFd parent(::open(NativePath(FolderOf(to)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return ErrnoCode(errno);
  const std::string finalName = NativePath(FileNameOf(to));

  std::string tempName;
  for (int attempt = 0; attempt < 32 && tempName.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "VSK%016llX.TMP", static_cast<unsigned long long>(RandomBits()));
    if (::mkdirat(parent.get(), name, 0755) == 0) {
      tempName = name;
    } else if (errno != EEXIST) {
      return ErrnoCode(errno);
    }
  }
  if (tempName.empty()) return ERROR_FILE_EXISTS;

  int error = 0;
  {
    CFd temp(::openat(parent.get(), tempName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!temp.ok()) {
      error = errno;
    } else {
      struct stat st;
      if (::fstat(src.get(), &st) == 0) ::fchmod(temp.get(), (st.st_mode & 07777) | 0700);
      error = CopyTree(src.get(), temp.get(), 0, flush);
      if (error == 0 && flush) error = SyncFolder(temp.get());
    }
  }
  if (error == 0) {
    // A new name takes the copy in one step; an existing folder is swapped
    // with it in one step, so a reader finds the old folder or the new one.
    if (::renameat2(parent.get(), tempName.c_str(), parent.get(), finalName.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EEXIST) {
        error = errno;
      } else if (::renameat2(parent.get(), tempName.c_str(), parent.get(), finalName.c_str(), RENAME_EXCHANGE) != 0) {
        error = errno;
      }
    }
  }
  // The temp name now holds the old folder, or the failed copy.
  RemoveTreeAt(parent.get(), tempName);
  if (error == 0 && flush) error = SyncFolder(parent.get());
  return error == 0 ? ERROR_SUCCESS : ErrnoCode(error);
}

}  // namespace platform
