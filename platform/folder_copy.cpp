#include "platform/folder_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/durable.h"
#include "platform/fileutil.h"
#include "platform/folder_compare.h"
#include "platform/strformat.h"
#include "platform/unique_fd.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

// copy_file_range pieces: large enough that the calls cost nothing next to
// the data, small enough that a stop is noticed soon.
constexpr std::size_t kRangeChunk = std::size_t{64} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 20;
constexpr int kMaxDepth = 64;

// Errors that say "this file system (pair) cannot do that", not that the
// copy failed: the next, plainer method is tried.
bool IsUnsupported(int e) { return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == ENOTTY; }

// How the data of one tree's files moves. What a file system refused once
// is not asked again for the rest of the tree.
class CDataCopier {
 public:
  CDataCopier(bool flush, const std::atomic<bool>* stop, const CFolderAbilities& abilities = {})
      : m_flush(flush),
        m_stop(stop),
        m_clone(abilities.clone),
        m_range(abilities.copyRange),
        m_writeBehind(abilities.writeBehind) {}

  bool Stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

  // Copies the size bytes of in into the new, empty out, then flushes out
  // (flush) or starts writing it to disk. 0 or an errno value.
  int Copy(int in, int out, off_t size) {
    if (const int e = Data(in, out, size)) return e;
    if (m_flush) return SyncFile(out);
    // The disk works while the next files are copied; the caller's flush
    // before it publishes then finds little left to write.
    if (size > 0 && m_writeBehind && ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
      m_writeBehind = false;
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
  bool m_clone;
  bool m_range;
  bool m_writeBehind;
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

// The mode a copied entry is created with: wanted, the source's permission
// bits, or (kCreationMode, where a default ACL decides) the plain readable
// one that the ACL then narrows.
mode_t ModeFor(unsigned wanted, const struct stat& source, mode_t readable) {
  if (wanted == kSourceMode) return static_cast<mode_t>(source.st_mode & 0777);
  return static_cast<mode_t>(wanted == kCreationMode ? readable : wanted);
}

// Sets the mode of the open fd: the folder's rule, or (kSourceMode) the
// source's mode, which the umask narrowed when the entry was created. A
// file system that takes no modes (the server decides) is no failure.
int SetModeOf(int fd, bool folder, unsigned wanted, mode_t sourceMode, const CFolderAbilities& abilities) {
  if (wanted == kCreationMode || !abilities.chmod) return 0;
  if (wanted != kSourceMode && (folder ? abilities.folderCreatedWithMode : abilities.fileCreatedWithMode)) return 0;
  const mode_t mode = wanted == kSourceMode ? sourceMode : static_cast<mode_t>(wanted);
  if (::fchmod(fd, mode) == 0 || IsUnsupported(errno) || errno == EPERM) return 0;
  return errno;
}

// Copies everything in the folder src into the (new, empty) folder dst.
// 0 or an errno value.
int CopyTree(int src, int dst, int depth, CDataCopier& copier, bool flush, const CFolderAbilities& abilities) {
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
      const mode_t mode = abilities.folderMode == kSourceMode ? ((st.st_mode & 07777) | 0700)
                                                              : ModeFor(abilities.folderMode, st, 0755);
      if (::mkdirat(dst, name, mode) != 0) return errno;
      CFd to(::openat(dst, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!to.ok()) return errno;
      if (const int e = SetModeOf(to.get(), true, abilities.folderMode, mode, abilities)) return e;
      if (const int e = CopyTree(from.get(), to.get(), depth + 1, copier, flush, abilities)) return e;
      if (flush && abilities.folderSync) {
        if (const int e = SyncFolder(to.get()); e != 0 && !IsUnsupported(e)) return e;
      }
    } else if (type == DT_REG) {
      CFd from(::openat(src, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!from.ok()) return errno;
      struct stat st;
      if (::fstat(from.get(), &st) != 0) return errno;
      if (!S_ISREG(st.st_mode)) continue;  // replaced since the listing
      const mode_t mode = ModeFor(abilities.fileMode, st, 0644);
      CFd to(::openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (!to.ok()) return errno;
      if (const int e = SetModeOf(to.get(), false, abilities.fileMode, mode, abilities)) return e;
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

std::string NewTempName() {
  char name[32];
  std::snprintf(name, sizeof name, "VSK%016llX.TMP", static_cast<unsigned long long>(RandomBits()));
  return name;
}

// Makes a new temp folder in parent; its name, empty on failure (errno).
std::string MakeTempFolder(int parent, mode_t mode) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string name = NewTempName();
    if (::mkdirat(parent, name.c_str(), mode) == 0) return name;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

// Gives the entries below dir the folder's modes where theirs differ (a
// folder delivered before, left as it is because it is identical). Each
// entry is opened without following a link and its mode set through that
// descriptor, so a name swapped for a link meanwhile changes nothing
// outside; only entries of the running user, and no file that has other
// names (a hard link to a file elsewhere), are changed.
void FixModes(int dir, const CFolderAbilities& abilities, int depth) {
  if (depth > kMaxDepth) return;
  for (const CEntry& entry : Entries(dir)) {
    struct stat st;
    if (::fstatat(dir, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                          : O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    CFd fd(::openat(dir, entry.name.c_str(), flags));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) continue;
    if (st.st_uid != ::geteuid() || (S_ISREG(st.st_mode) && st.st_nlink != 1)) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const unsigned wanted = S_ISDIR(st.st_mode) ? abilities.folderMode : abilities.fileMode;
    if ((st.st_mode & 07777) != wanted) ::fchmod(fd.get(), static_cast<mode_t>(wanted));
    if (S_ISDIR(st.st_mode)) FixModes(fd.get(), abilities, depth + 1);
  }
}

LONG FsyncFolder(const std::wstring& folder, bool wholeFileSystem) {
  CFd dir(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return ErrnoCode(errno);
  const int e = wholeFileSystem ? SyncFileSystem(dir.get()) : SyncFolder(dir.get());
  return e == 0 ? ERROR_SUCCESS : ErrnoCode(e);
}

}  // namespace

CFolderAbilities ProbeFolder(const std::wstring& folder) {
  CDeliveryFolder dir;
  if (dir.Open(folder) != ERROR_SUCCESS) {
    CFolderAbilities abilities;  // the copy meets the error itself
    abilities.fileMode = 0644;
    abilities.folderMode = 0755;
    return abilities;
  }
  return ProbeFolder(dir);
}

CFolderAbilities ProbeFolder(const CDeliveryFolder& folder) {
  CFolderAbilities abilities;
  abilities.fileMode = 0644;
  abilities.folderMode = 0755;
  const int dir = folder.Descriptor();
  if (dir < 0) return abilities;
  const unsigned rule = FolderModeBelow(dir);
  if (rule == ~0u) {
    abilities.fileMode = abilities.folderMode = kCreationMode;
  } else {
    abilities.folderMode = rule;
  }
  // SMB clients and FUSE folders show the owners their server or daemon
  // chooses, mostly one for every entry.
  struct statfs fs;
  if (::fstatfs(dir, &fs) == 0 && IsOwnerMappingFileSystem(fs.f_type)) abilities.owners = false;

  const std::string probe = MakeTempFolder(dir, 0700);
  if (probe.empty()) return abilities;
  {
    CFd box(::openat(dir, probe.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (box.ok()) {
      ::mkdirat(box.get(), "a", 0700);
      ::mkdirat(box.get(), "b", 0700);
      abilities.exchange = ::renameat2(box.get(), "a", box.get(), "b", RENAME_EXCHANGE) == 0;
      abilities.noReplace = ::renameat2(box.get(), "a", box.get(), "c", RENAME_NOREPLACE) == 0;
      CFd a(::openat(box.get(), "f", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      CFd b(::openat(box.get(), "g", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (a.ok() && b.ok() && ::write(a.get(), "VESKA", 5) == 5) {
        abilities.clone = ::ioctl(b.get(), FICLONE, a.get()) == 0;
        ::ftruncate(b.get(), 0);
        ::lseek(a.get(), 0, SEEK_SET);
        abilities.copyRange = ::copy_file_range(a.get(), nullptr, b.get(), nullptr, 5, 0) == 5;
        abilities.writeBehind = ::sync_file_range(b.get(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0;
        struct stat mode;
        abilities.chmod = ::fchmod(b.get(), 0644) == 0 && ::fstat(b.get(), &mode) == 0 && (mode.st_mode & 0777) == 0644;
        // What the run makes must show as its own for an owner to say anything.
        if (::fstat(b.get(), &mode) != 0 || mode.st_uid != ::geteuid()) abilities.owners = false;
        // Whether a file and a folder come out with the modes they are made
        // with (each saved fchmod is a round trip to the server on a share).
        if (abilities.fileMode != kCreationMode) {
          const mode_t fileMode = static_cast<mode_t>(abilities.fileMode);
          const mode_t folderMode = static_cast<mode_t>(abilities.folderMode);
          struct stat made, madeFolder;
          CFd m(::openat(box.get(), "m", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode));
          abilities.fileCreatedWithMode =
              m.ok() && ::fstat(m.get(), &made) == 0 && (made.st_mode & 07777) == fileMode;
          abilities.folderCreatedWithMode = ::mkdirat(box.get(), "d", folderMode) == 0 &&
                                            ::fstatat(box.get(), "d", &madeFolder, AT_SYMLINK_NOFOLLOW) == 0 &&
                                            (madeFolder.st_mode & 07777) == folderMode;
        }
      } else {
        abilities.owners = false;
      }
    } else {
      abilities.owners = false;
    }
  }
  RemoveTreeAt(dir, probe);
  return abilities;
}

int RemoveLeftoverTempEntries(const std::wstring& folder) {
  CDeliveryFolder dir;
  return dir.Open(folder) == ERROR_SUCCESS ? RemoveLeftoverTempEntries(dir) : 0;
}

int RemoveLeftoverTempEntries(const CDeliveryFolder& folder) {
  if (!folder.IsOpen()) return 0;
  int removed = 0;
  for (const CEntry& entry : Entries(folder.Descriptor())) {
    if (!IsTempName(entry.name)) continue;
    RemoveTreeAt(folder.Descriptor(), entry.name);
    ++removed;
  }
  return removed;
}

bool IsOwnerMappingFileSystem(long type) {
  constexpr long kSmb = 0x517B, kSmb2 = static_cast<long>(0xFE534D42), kCifs = static_cast<long>(0xFF534D42),
                 kFuse = 0x65735546;
  return type == kSmb || type == kSmb2 || type == kCifs || type == kFuse;
}

LONG FlushFileSystemOf(const std::wstring& folder) { return FsyncFolder(folder, true); }

LONG FlushFolderEntries(const std::wstring& folder) { return FsyncFolder(folder, false); }

DWORD GetLastError() { return static_cast<DWORD>(ErrnoCode(errno)); }

LONG CopyFileReplacing(const std::wstring& from, const std::wstring& to, unsigned mode,
                       const CFolderAbilities& abilities) {
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  CDeliveryFolder folder;
  // The source's errors first, as before the folder is looked at.
  {
    CFd in(::open(NativePath(from).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(errno);
  }
  if (const LONG code = folder.Open(FolderOf(to))) return code == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : code;
  return CopyFileReplacing(from, folder, FileNameOf(to), mode, abilities);
}

LONG CopyFileReplacing(const std::wstring& from, const CDeliveryFolder& folder, const std::wstring& name,
                       unsigned mode, const CFolderAbilities& abilities) {
  std::string entry;
  if (from.empty() || !CDeliveryFolder::EntryName(name, &entry)) return ERROR_PATH_NOT_FOUND;
  CFd in(::open(NativePath(from).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(errno);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return ErrnoCode(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  CTempFile temp;
  if (const LONG code = temp.Create(folder)) return code;
  // The commit flushes the file before it takes the name.
  CDataCopier copier(/*flush=*/false, nullptr, abilities);
  if (const int e = copier.Copy(in.get(), temp.Descriptor(), st.st_size)) return ErrnoCode(e);
  if (mode != kCreationMode && abilities.chmod) {
    const LONG code = temp.SetMode(mode == kSourceMode ? (st.st_mode & 0777) : mode);
    // A file system that takes no modes (the server decides) is no failure.
    if (code != ERROR_SUCCESS && mode == kSourceMode) return code;
  }
  return temp.Commit(name, true);
}

LONG CStagedFolderCopy::Stage(const std::wstring& from, const std::wstring& to, bool flush,
                              const std::atomic<bool>* stop, const CFolderAbilities& abilities, bool keepIdentical) {
  Discard();
  if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
  {
    CFd src(::open(NativePath(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src.ok()) return ErrnoCode(errno);
  }
  CDeliveryFolder parent;
  if (const LONG code = parent.Open(FolderOf(to))) return code == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : code;
  return Stage(from, parent, FileNameOf(to), flush, stop, abilities, keepIdentical);
}

LONG CStagedFolderCopy::Stage(const std::wstring& from, const CDeliveryFolder& parentFolder, const std::wstring& name,
                              bool flush, const std::atomic<bool>* stop, const CFolderAbilities& abilities,
                              bool keepIdentical) {
  Discard();
  std::string finalName;
  if (from.empty() || !parentFolder.IsOpen() || !CDeliveryFolder::EntryName(name, &finalName))
    return ERROR_PATH_NOT_FOUND;
  CFd src(::open(NativePath(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!src.ok()) return ErrnoCode(errno);
  const int parentFd = parentFolder.Descriptor();
  m_abilities = abilities;
  m_flush = flush;

  // A folder that holds the right files is kept only when it is wholly the
  // running user's and the folder's owners can be believed: one that
  // someone else made (or can still change) is replaced.
  if (keepIdentical && abilities.owners) {
    CFd target(::openat(parentFd, finalName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::vector<CFileDifference> differences;
    bool foreign = true;
    if (target.ok() && CompareFolderFiles(from, target.get(), &differences, /*firstOnly=*/true, &foreign) &&
        !foreign && differences.empty()) {
      if (abilities.chmod && abilities.fileMode != kSourceMode && abilities.fileMode != kCreationMode) {
        struct stat st;
        if (::fstat(target.get(), &st) == 0 && (st.st_mode & 07777) != abilities.folderMode)
          ::fchmod(target.get(), static_cast<mode_t>(abilities.folderMode));
        FixModes(target.get(), abilities, 0);
      }
      m_identical = true;
      return ERROR_SUCCESS;
    }
  }

  const mode_t tempMode = abilities.folderMode == kSourceMode || abilities.folderMode == kCreationMode
                              ? 0755
                              : static_cast<mode_t>(abilities.folderMode);
  const std::string tempName = MakeTempFolder(parentFd, tempMode);
  if (tempName.empty()) return errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoCode(errno);

  int error = 0;
  {
    CFd temp(::openat(parentFd, tempName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!temp.ok()) {
      error = errno;
    } else {
      struct stat st;
      if (abilities.folderMode == kSourceMode) {
        if (::fstat(src.get(), &st) == 0) ::fchmod(temp.get(), (st.st_mode & 07777) | 0700);
      } else {
        error = SetModeOf(temp.get(), true, abilities.folderMode, 0, abilities);
      }
      CDataCopier copier(flush, stop, abilities);
      if (error == 0) error = CopyTree(src.get(), temp.get(), 0, copier, flush, abilities);
      if (error == 0 && flush && abilities.folderSync) {
        error = SyncFolder(temp.get());
        if (IsUnsupported(error)) error = 0;  // a file system that keeps no folder to flush
      }
    }
  }
  if (error != 0) {
    RemoveTreeAt(parentFd, tempName);
    return error == ECANCELED ? ERROR_OPERATION_ABORTED : ErrnoCode(error);
  }
  m_parentFd = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
  if (m_parentFd < 0) {
    error = errno;
    RemoveTreeAt(parentFd, tempName);
    return ErrnoCode(error);
  }
  m_tempName = tempName;
  m_finalName = finalName;
  return ERROR_SUCCESS;
}

LONG CStagedFolderCopy::Commit() {
  if (m_identical) {
    m_identical = false;
    return ERROR_SUCCESS;
  }
  if (m_parentFd < 0) return ERROR_INVALID_HANDLE;
  const char* temp = m_tempName.c_str();
  const char* final = m_finalName.c_str();
  int error = 0;
  std::string aside;  // the old folder, moved out of the way
  bool exists = false;
  // Renames the copy into a free name: 0, EEXIST when the name is taken,
  // or another errno value.
  const auto renameIntoFreeName = [&]() -> int {
    if (m_abilities.noReplace) {
      if (::renameat2(m_parentFd, temp, m_parentFd, final, RENAME_NOREPLACE) == 0) return 0;
      if (errno == EEXIST || !IsUnsupported(errno)) return errno;
      m_abilities.noReplace = false;
    }
    // No RENAME_NOREPLACE: whether the name is taken is asked first.
    struct stat st;
    if (::fstatat(m_parentFd, final, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(m_parentFd, temp, m_parentFd, final) == 0 ? 0 : errno;
  };
  int renameError = renameIntoFreeName();
  // An empty folder under the name (the run made it before the copy) goes
  // first: removing it loses nothing, and costs two calls where moving it
  // aside costs many on a share.
  if (renameError == EEXIST && ::unlinkat(m_parentFd, final, AT_REMOVEDIR) == 0) renameError = renameIntoFreeName();
  bool moved = renameError == 0;
  if (renameError == EEXIST) {
    exists = true;
  } else if (renameError != 0) {
    error = renameError;
  }
  if (exists && m_abilities.exchange) {
    if (::renameat2(m_parentFd, temp, m_parentFd, final, RENAME_EXCHANGE) == 0) {
      exists = false;  // the temp name holds the old folder
    } else if (IsUnsupported(errno)) {
      m_abilities.exchange = false;
    } else {
      error = errno;
      exists = false;
    }
  }
  if (exists) {
    // Without an exchange: the old folder goes aside under a temp name
    // (which the next run's sweep removes if this one is killed now), the
    // copy takes the name, the old folder is removed.
    for (int attempt = 0; attempt < 32 && aside.empty(); ++attempt) {
      const std::string name = NewTempName();
      struct stat st;
      if (::fstatat(m_parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (::renameat(m_parentFd, final, m_parentFd, name.c_str()) != 0) {
        error = errno;
        break;
      }
      aside = name;
    }
    if (aside.empty() && error == 0) error = EEXIST;
    if (!aside.empty()) {
      if (::renameat(m_parentFd, temp, m_parentFd, final) == 0) {
        moved = true;
      } else {
        error = errno;
        ::renameat(m_parentFd, aside.c_str(), m_parentFd, final);  // the old folder back
        aside.clear();
      }
    }
  }
  // Unless the copy took the name, the temp name holds the old folder (after
  // an exchange) or the copy that could not take the name.
  if (!moved) RemoveTreeAt(m_parentFd, m_tempName);
  if (!aside.empty()) RemoveTreeAt(m_parentFd, aside);
  if (error == 0 && m_flush && m_abilities.folderSync) {
    error = SyncFolder(m_parentFd);
    if (IsUnsupported(error)) error = 0;
  }
  ::close(m_parentFd);
  m_parentFd = -1;
  return error == 0 ? ERROR_SUCCESS : ErrnoCode(error);
}

void CStagedFolderCopy::Discard() {
  m_identical = false;
  if (m_parentFd < 0) return;
  RemoveTreeAt(m_parentFd, m_tempName);
  ::close(m_parentFd);
  m_parentFd = -1;
}

LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush,
                         const CFolderAbilities& abilities, bool keepIdentical) {
  CStagedFolderCopy copy;
  if (const LONG code = copy.Stage(from, to, flush, nullptr, abilities, keepIdentical)) return code;
  return copy.Commit();
}

}  // namespace platform
