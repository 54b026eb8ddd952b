#include "platform/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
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

// copy_file_range pieces: large enough that the calls cost nothing next to
// the data, small enough that a stop is noticed soon.
constexpr std::size_t kRangeChunk = std::size_t{64} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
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

// Errors that say "this file system (pair) cannot do that", not that the
// copy failed: the next, plainer method is tried.
bool IsUnsupported(int e) { return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == ENOTTY; }

// How the data of one tree's files moves. What a file system refused once
// is not asked again for the rest of the tree.
class CDataCopier {
 public:
  CDataCopier(bool flush, const std::atomic<bool>* stop) : m_flush(flush), m_stop(stop) {}

  bool Stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

  // Copies the size bytes of in into the new, empty out, then flushes out
  // (flush) or starts writing it to disk. 0 or an errno value.
  int Copy(int in, int out, off_t size) {
    if (const int e = Data(in, out, size)) return e;
    if (m_flush) return SyncFile(out);
    // The disk works while the next files are copied; the caller's flush
    // before it publishes then finds little left to write.
    if (size > 0) ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    return 0;
  }

 private:
  int Data(int in, int out, off_t size) {
    if (size == 0) return 0;
    if (m_clone) {
      if (::ioctl(out, FICLONE, in) == 0) return 0;
      if (!IsUnsupported(errno) && errno != EPERM) return errno;
      m_clone = false;
    }
    off_t done = 0;
    while (m_range && done < size) {
      if (Stopped()) return ECANCELED;
      const std::size_t want = std::min<std::size_t>(kRangeChunk, static_cast<std::size_t>(size - done));
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n > 0) {
        done += n;
      } else if (n == 0) {
        break;  // shorter than it was: the rest (if any) by read
      } else if (errno == EINTR) {
        continue;
      } else if (IsUnsupported(errno) && done == 0) {
        m_range = false;
      } else {
        return errno;
      }
    }
    if (done >= size && m_range) return 0;
    return ReadWrite(in, out);
  }

  // From the current offsets of both to the end of in.
  int ReadWrite(int in, int out) {
    if (m_buffer.empty()) m_buffer.resize(kBufferSize);
    for (;;) {
      if (Stopped()) return ECANCELED;
      const ssize_t n = ::read(in, m_buffer.data(), m_buffer.size());
      if (n == 0) return 0;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      for (ssize_t put = 0; put < n;) {
        const ssize_t w = ::write(out, m_buffer.data() + put, static_cast<std::size_t>(n - put));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        put += w;
      }
    }
  }

  bool m_flush;
  const std::atomic<bool>* m_stop;
  bool m_clone = true;
  bool m_range = true;
  std::vector<char> m_buffer;
};

struct CEntry {
  std::string name;
  unsigned char type;  // DT_*; DT_UNKNOWN where the file system does not say
};

std::vector<CEntry> Entries(int dirFd) {
  std::vector<CEntry> entries;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return entries;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return entries;
  }
  while (dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") entries.push_back({n, e->d_type});
  }
  ::closedir(dir);
  return entries;
}

// Copies everything in the folder src into the (new, empty) folder dst.
// 0 or an errno value.
int CopyTree(int src, int dst, int depth, CDataCopier& copier, bool flush) {
  if (depth > kMaxDepth) return ELOOP;
  for (const CEntry& entry : Entries(src)) {
    if (copier.Stopped()) return ECANCELED;
    const char* name = entry.name.c_str();
    unsigned char type = entry.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      CFd from(::openat(src, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!from.ok()) return errno;
      struct stat st;
      if (::fstat(from.get(), &st) != 0) return errno;
      if (::mkdirat(dst, name, (st.st_mode & 07777) | 0700) != 0) return errno;
      CFd to(::openat(dst, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to.ok()) return errno;
      if (const int e = CopyTree(from.get(), to.get(), depth + 1, copier, flush)) return e;
      if (flush) {
        if (const int e = SyncFolder(to.get())) return e;
      }
    } else if (type == DT_REG) {
      CFd from(::openat(src, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!from.ok()) return errno;
      struct stat st;
      if (::fstat(from.get(), &st) != 0) return errno;
      if (!S_ISREG(st.st_mode)) continue;  // replaced since the listing
      CFd to(::openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
      if (!to.ok()) return errno;
      if (const int e = copier.Copy(from.get(), to.get(), st.st_size)) return e;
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

LONG FsyncFolder(const std::wstring& folder, bool wholeFileSystem) {
  CFd dir(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return ErrnoCode(errno);
  const int e = wholeFileSystem ? SyncFileSystem(dir.get()) : SyncFolder(dir.get());
  return e == 0 ? ERROR_SUCCESS : ErrnoCode(e);
}

}  // namespace

int RemoveLeftoverTempEntries(const std::wstring& folder) {
  CFd dir(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return 0;
  int removed = 0;
  for (const CEntry& entry : Entries(dir.get())) {
    if (!IsTempName(entry.name)) continue;
    RemoveTreeAt(dir.get(), entry.name);
    ++removed;
  }
  return removed;
}

LONG FlushFileSystemOf(const std::wstring& folder) { return FsyncFolder(folder, true); }

LONG FlushFolderEntries(const std::wstring& folder) { return FsyncFolder(folder, false); }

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
  // The commit flushes the file before it takes the name.
  CDataCopier copier(/*flush=*/false, nullptr);
  if (const int e = copier.Copy(in.get(), temp.Descriptor(), st.st_size)) return ErrnoCode(e);
  if (const LONG code = temp.SetMode(mode == kSourceMode ? (st.st_mode & 0777) : mode)) return code;
  return temp.Commit(FileNameOf(to), true);
}

LONG CStagedFolderCopy::Stage(const std::wstring& from, const std::wstring& to, bool flush,
                              const std::atomic<bool>* stop) {
  Discard();
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  CFd src(::open(NativePath(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok()) return ErrnoCode(errno);
  CFd parent(::open(NativePath(FolderOf(to)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return ErrnoCode(errno);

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
      CDataCopier copier(flush, stop);
      error = CopyTree(src.get(), temp.get(), 0, copier, flush);
      if (error == 0 && flush) error = SyncFolder(temp.get());
    }
  }
  if (error != 0) {
    RemoveTreeAt(parent.get(), tempName);
    return error == ECANCELED ? ERROR_OPERATION_ABORTED : ErrnoCode(error);
  }
  m_parentFd = ::dup(parent.get());
  if (m_parentFd < 0) {
    error = errno;
    RemoveTreeAt(parent.get(), tempName);
    return ErrnoCode(error);
  }
  m_flush = flush;
  m_tempName = tempName;
  m_finalName = NativePath(FileNameOf(to));
  return ERROR_SUCCESS;
}

LONG CStagedFolderCopy::Commit() {
  if (m_parentFd < 0) return ERROR_INVALID_HANDLE;
  int error = 0;
  if (::renameat2(m_parentFd, m_tempName.c_str(), m_parentFd, m_finalName.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) {
      error = errno;
    } else if (::renameat2(m_parentFd, m_tempName.c_str(), m_parentFd, m_finalName.c_str(), RENAME_EXCHANGE) != 0) {
      error = errno;
    }
  }
  // The temp name now holds the old folder, or the copy that could not
  // take the name.
  RemoveTreeAt(m_parentFd, m_tempName);
  if (error == 0 && m_flush) error = SyncFolder(m_parentFd);
  ::close(m_parentFd);
  m_parentFd = -1;
  return error == 0 ? ERROR_SUCCESS : ErrnoCode(error);
}

void CStagedFolderCopy::Discard() {
  if (m_parentFd < 0) return;
  RemoveTreeAt(m_parentFd, m_tempName);
  ::close(m_parentFd);
  m_parentFd = -1;
}

LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush) {
  CStagedFolderCopy copy;
  if (const LONG code = copy.Stage(from, to, flush)) return code;
  return copy.Commit();
}

}  // namespace platform
