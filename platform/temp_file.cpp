/*
 * Reads regular files by offset, and publishes new files by writing them under a random temp name
 * and renaming them. Both Create overloads obtain a folder descriptor and pass it to CreateIn;
 * Write then fills the file and Commit flushes and renames it. Discard, which Create and the
 * destructor also run, unlinks what was not committed. Create, rename and unlink act relative to
 * the held folder descriptor, so a folder path that changes meanwhile does not redirect them.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include "platform/delivery_folder.h"
#include "platform/durable.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace platform {

// An errno not listed keeps its number, so EMFILE comes out as 24; 0 becomes ERROR_ACCESS_DENIED
// so that a failure is never reported as ERROR_SUCCESS.
LONG ErrnoCode(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return e != 0 ? static_cast<LONG>(e) : static_cast<LONG>(ERROR_ACCESS_DENIED);
  }
}

// getrandom may be interrupted or fill only part of the buffer, hence the loop. On another error
// the bytes not yet filled stay zero.
std::uint64_t RandomBits() {
  std::uint64_t v = 0;
  std::size_t got = 0;
  auto* p = reinterpret_cast<unsigned char*>(&v);
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return v;
}

std::wstring FileNameOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

// CFileHandle

CFileHandle::~CFileHandle() { CloseHandle(); }

void CFileHandle::CloseHandle() {
  if (m_fd >= 0) ::close(m_fd);
  // The -1 makes a second call harmless: ~CTempFile closes through Discard, then ~CFileHandle
  // calls this again.
  m_fd = -1;
}

std::uint64_t CFileHandle::Size() const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// pread leaves the descriptor's position alone, so a read between two Write calls does not move
// the next one. Asking for 10 bytes at offset 95 of a 100-byte file copies 5, then gets 0 and
// returns false with out partly filled.
bool CFileHandle::ReadAt(std::uint64_t offset, void* out, std::size_t length) const {
  if (m_fd < 0) return false;
  auto* p = static_cast<char*>(out);
  while (length > 0) {
    ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// CReadOnlyFile

CReadOnlyFile::~CReadOnlyFile() = default;

LONG CReadOnlyFile::Open(const std::wstring& path) {
  CloseHandle();
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  // O_NONBLOCK only kept a FIFO from blocking the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  return ERROR_SUCCESS;
}

// CTempFile

CTempFile::~CTempFile() { Discard(); }

LONG CTempFile::Create(const std::wstring& folder, bool privateFile) {
  Discard();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  const int dir = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ErrnoCode(errno);
  return CreateIn(dir, folder, privateFile);
}

LONG CTempFile::Create(const CDeliveryFolder& folder, bool privateFile) {
  Discard();
  if (!folder.IsOpen()) return ERROR_PATH_NOT_FOUND;
  // A duplicate, because CreateIn takes over the descriptor and Discard closes it, while folder
  // keeps its own.
  const int dir = ::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return ErrnoCode(errno);
  return CreateIn(dir, folder.Path(), privateFile);
}

// Owns dir from the call on: success stores it in m_dirFd, a failure closes it. Only a name
// already taken is tried again with new random bits, 32 times at most.
LONG CTempFile::CreateIn(int dir, const std::wstring& folder, bool privateFile) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "VSK%016llX.TMP", static_cast<unsigned long long>(RandomBits()));
    int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateFile ? 0600 : 0644);
    if (fd >= 0) {
      m_fd = fd;
      m_dirFd = dir;
      m_name = name;
      m_path = JoinPath(folder, FromUtf8(name));
      m_committed = false;
      return ERROR_SUCCESS;
    }
    if (errno != EEXIST) {
      const LONG code = ErrnoCode(errno);
      ::close(dir);
      return code;
    }
  }
  ::close(dir);
  return ERROR_FILE_EXISTS;
}

// One write may take fewer bytes than asked, so the loop continues from there. After a failure,
// part of data may already be in the file.
LONG CTempFile::Write(const void* data, std::size_t size) {
  if (m_fd < 0 || m_committed) return ERROR_INVALID_HANDLE;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(m_fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoCode(errno);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return ERROR_SUCCESS;
}

LONG CTempFile::SetMode(unsigned mode) {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  // The mask drops the file type bits of an st_mode: 0100644 becomes 0644.
  return ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0 ? ERROR_SUCCESS : ErrnoCode(errno);
}

LONG CTempFile::Commit(const std::wstring& finalName, bool replace) {
  if (m_fd < 0 || m_committed) return ERROR_INVALID_HANDLE;
  const std::wstring name = FileNameOf(finalName);
  if (name.empty() || name == L"." || name == L"..") return ERROR_INVALID_NAME;
  // A finalName without a slash means the temp file's folder; one with a slash must spell that
  // folder as m_path does, since the two are compared as text.
  if (finalName.find(L'/') != std::wstring::npos && FolderOf(finalName) != FolderOf(m_path))
    return ERROR_NOT_SAME_DEVICE;  // only a rename inside the folder is atomic
  // The data goes to disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (const int e = SyncFile(m_fd)) return ErrnoCode(e);
  const std::string target = NativePath(name);
  // The rename acts on a name: it must still be the file this descriptor
  // made, before and after (someone who can write the folder could have
  // put another file there).
  if (!IsOurs(m_name)) return ERROR_ACCESS_DENIED;
  if (replace) {
    if (::renameat(m_dirFd, m_name.c_str(), m_dirFd, target.c_str()) != 0) {
      // SMB clients refuse to rename a file that is open (EBUSY): the file
      // is closed, renamed, and opened again by its new name.
      if (errno != EBUSY) return ErrnoCode(errno);
      struct stat before;
      if (::fstat(m_fd, &before) != 0) return ErrnoCode(errno);
      ::close(m_fd);
      m_fd = -1;
      if (::renameat(m_dirFd, m_name.c_str(), m_dirFd, target.c_str()) != 0) {
        const int e = errno;
        // Commit refuses a closed descriptor, so the file is reopened under its temp name to allow
        // another try.
        m_fd = ::openat(m_dirFd, m_name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        return ErrnoCode(e);
      }
      m_fd = ::openat(m_dirFd, target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat after;
      if (m_fd < 0 || ::fstat(m_fd, &after) != 0 || !S_ISREG(after.st_mode) || after.st_size != before.st_size) {
        ::unlinkat(m_dirFd, target.c_str(), 0);  // never leave a foreign file under the final name
        return ERROR_ACCESS_DENIED;
      }
    }
  } else if (::renameat2(m_dirFd, m_name.c_str(), m_dirFd, target.c_str(), RENAME_NOREPLACE) != 0) {
    // An existing name gives EEXIST and ends here as ERROR_FILE_EXISTS.
    if (errno != EINVAL && errno != ENOSYS) return ErrnoCode(errno);
    // File systems without RENAME_NOREPLACE: a hard link fails when the name exists.
    if (::linkat(m_dirFd, m_name.c_str(), m_dirFd, target.c_str(), 0) != 0) return ErrnoCode(errno);
    ::unlinkat(m_dirFd, m_name.c_str(), 0);
  }
  if (!IsOurs(target)) {
    ::unlinkat(m_dirFd, target.c_str(), 0);  // never leave a foreign file under the final name
    return ERROR_ACCESS_DENIED;
  }
  m_committed = true;
  m_name = target;
  m_path = JoinPath(FolderOf(m_path), name);
  SyncFolder(m_dirFd);
  return ERROR_SUCCESS;
}

// Compares device and inode, as inode numbers are unique only within one file system. A symbolic
// link put under the name is examined itself, not its target, so it does not match.
bool CTempFile::IsOurs(const std::string& name) const {
  struct stat mine, there;
  return ::fstat(m_fd, &mine) == 0 && ::fstatat(m_dirFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

// Borrows the committed flag so that Discard skips the unlink. Discard also clears the path, so
// Path() must be read before this.
void CTempFile::Keep() {
  if (m_fd >= 0) m_committed = true;
  Discard();
}

// Unlinks before closing m_dirFd, which the unlink needs. The object ends up as newly constructed,
// so repeated calls do nothing and Create can use it again.
void CTempFile::Discard() {
  if (m_dirFd >= 0) {
    if (!m_committed && !m_name.empty()) ::unlinkat(m_dirFd, m_name.c_str(), 0);
    ::close(m_dirFd);
  }
  m_dirFd = -1;
  CloseHandle();
  m_name.clear();
  m_path.clear();
  m_committed = false;
}

}  // namespace platform
