// Lock files and atomic rewrites of small shared files.
#include "platform/locked_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable.h"
#include "platform/folders.h"

namespace platform {

namespace {

// The group counts only when OpenLockFolder could take one from the parent folder; otherwise the
// owner must be this user or root.
bool OwnedByTrusted(const struct stat& st, gid_t trustedGroup, bool haveGroup) {
  return st.st_uid == ::geteuid() || st.st_uid == 0 || (haveGroup && st.st_gid == trustedGroup);
}

// The lock folder, opened without following a link and checked. -1 with
// *error (EPERM for a folder that is not safe).
int OpenLockFolder(const std::string& folder, gid_t* trustedGroup, bool* haveGroup, int* error) {
  *haveGroup = false;
  struct stat parent;
  const std::string parentPath = FolderOf(folder);
  // The parent lends its group only if root or this user owns it and others cannot write to it.
  // Otherwise haveGroup stays false and the group value is not used.
  if (::stat(parentPath.c_str(), &parent) == 0 && S_ISDIR(parent.st_mode) &&
      (parent.st_uid == 0 || parent.st_uid == ::geteuid()) && !(parent.st_mode & S_IWOTH)) {
    *trustedGroup = parent.st_gid;
    *haveGroup = true;
  }
  // Fails harmlessly when the folder exists; the checks below then decide. The set-group-ID bit
  // gives files made inside the folder's own group, whichever member creates them.
  if (::mkdir(folder.c_str(), 02770) == 0) {
    // Ours now: the mode is not narrowed by the umask, group members share it.
    ::chmod(folder.c_str(), 02770);
  }
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // With O_DIRECTORY a link can be reported as ENOTDIR instead of ELOOP, so both become EPERM.
  if (dfd < 0) {
    *error = (errno == ELOOP || errno == ENOTDIR) ? EPERM : errno;
    return -1;
  }
  struct stat st;
  // Checked through the descriptor, so the result holds for the very folder that openat uses
  // later, even if the path is renamed meanwhile.
  if (::fstat(dfd, &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH) ||
      !OwnedByTrusted(st, *trustedGroup, *haveGroup)) {
    ::close(dfd);
    *error = EPERM;
    return -1;
  }
  return dfd;
}

}  // namespace

// flock has no time limit of its own, so this tries without blocking and sleeps 1, 2, 4, 8, 16 and
// then 25 ms between tries. Returns 0 or an errno value; with timeoutMs 0 a lock held elsewhere
// gives ETIMEDOUT without a sleep.
int FlockWithin(int fd, int op, unsigned timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (::flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ETIMEDOUT;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // left is rounded down; the added millisecond carries the last sleep past the deadline instead
    // of spinning on sleeps of zero length. One more try follows it.
    std::this_thread::sleep_for(std::min(pause, left + std::chrono::milliseconds(1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

int OpenMachineLockFile(const std::string& name, mode_t mode, int* error) {
  int ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  // The name must be a single component, since openat would follow a slash or ".." out of the lock
  // folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    *error = EINVAL;
    return -1;
  }
  const std::string folder = MachineLockRoot();
  if (folder.empty()) {
    *error = EPERM;
    return -1;
  }
  gid_t group = 0;
  bool haveGroup = false;
  const int dfd = OpenLockFolder(folder, &group, &haveGroup, error);
  if (dfd < 0) return -1;
  int fd = ::openat(dfd, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  // flock needs no write access, so a file that this user may only read can still be locked. A
  // link (ELOOP) is not tried again.
  if (fd < 0 && errno != ELOOP) fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) {
    *error = errno == ELOOP ? EPERM : errno;
    ::close(dfd);
    return -1;
  }
  ::close(dfd);
  struct stat st;
  // Group members can create entries in the folder, so the file has to pass the owner rule itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByTrusted(st, group, haveGroup)) {
    ::close(fd);
    *error = EPERM;
    return -1;
  }
  // Runs on every open, so a file this user made earlier with another mode is changed as well.
  if (st.st_uid == ::geteuid()) ::fchmod(fd, mode);  // not narrowed by the umask
  return fd;
}

// Waits for the lock without a time limit. On failure error_ holds the errno value, and a
// descriptor that was opened stays in fd_ for the destructor to close.
FileLock::FileLock(const std::string& lockPath, bool exclusive, mode_t mode) {
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  int r;
  do {
    r = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = errno;
    return;
  }
  held_ = true;
}

// Takes over fd, even when the lock is not obtained. A negative fd leaves openError as the error.
FileLock::FileLock(int fd, int openError, bool exclusive, unsigned timeoutMs) : fd_(fd), error_(openError) {
  if (fd_ < 0) return;
  error_ = FlockWithin(fd_, exclusive ? LOCK_EX : LOCK_SH, timeoutMs);
  held_ = error_ == 0;
}

FileLock FileLock::InMachineLockFolder(const std::string& name, bool exclusive, unsigned timeoutMs) {
  int error = 0;
  const int fd = OpenMachineLockFile(name, 0644, &error);
  // Built directly in the caller's object, so no temporary's destructor closes fd and drops the
  // lock.
  return FileLock(fd, error, exclusive, timeoutMs);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the flock
}

// A file longer than maxBytes is cut there and still gives 0, so a result of exactly maxBytes may
// be incomplete. After a read error, out keeps what was read before it.
int ReadSmallFile(const std::string& path, std::string* out, std::size_t maxBytes) {
  out->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  // The size only guides the reservation; the loop reads on to the end of the file, so one that
  // reports size 0 is read too.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out->reserve(static_cast<std::size_t>(st.st_size) < maxBytes ? static_cast<std::size_t>(st.st_size) : maxBytes);
  char buf[65536];
  while (out->size() < maxBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    std::size_t take = static_cast<std::size_t>(n);
    // With maxBytes 100000, a first full buffer adds 65536 bytes and the next at most 34464.
    if (take > maxBytes - out->size()) take = maxBytes - out->size();
    out->append(buf, take);
  }
  ::close(fd);
  return 0;
}

// "a" gives ".", "/a" gives "/" and "/a/b" gives "/a". A trailing slash is not dropped first:
// "/a/b/" gives "/a/b".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string folder = FolderOf(path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // In the same folder as path, because rename cannot cross file systems. mkostemp replaces the
  // X's in place, so tmpl then holds the real name for rename and unlink.
  std::string tmpl = folder + "/." + base + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  // mkostemp creates the file with mode 0600, and fchmod is not narrowed by the umask.
  if (::fchmod(fd, mode) != 0) err = errno;
  const char* p = data.data();
  std::size_t left = data.size();
  while (!err && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Before the rename, so that path does not come to name data that is still unwritten.
  if (!err) err = SyncFile(fd);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmpl.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmpl.c_str());
    return err;
  }
  // The rename changes the folder, which needs its own sync. The new file is in place by now, so a
  // failure here does not alter the result.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    SyncFolder(dfd);
    ::close(dfd);
  }
  return 0;
}

// Works from the left: "/a/b" tries "/a", then "/a/b". Existing folders keep their mode.
int MakeFolderPath(const std::string& path, mode_t mode) {
  if (path.empty()) return ENOENT;
  std::size_t pos = 0;
  while (true) {
    std::size_t next = path.find('/', pos + 1);
    std::string partial = path.substr(0, next);
    if (!partial.empty() && partial != "/") {
      if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return errno;
    }
    if (next == std::string::npos) break;
    pos = next;
  }
  struct stat st;
  // mkdir reports EEXIST for a plain file too, so only this check tells whether path ended up a
  // folder.
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace platform
