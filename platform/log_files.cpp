/*
 * Marks each open log with a shared flock, which a rotation detects by trying for the exclusive
 * one. Both ways of opening a log go through MarkWritten, and closing the descriptor removes the
 * mark. Rotations take turns through a separate flock on the folder, which writers never touch.
 */
#include "platform/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileutil.h"
#include "platform/locked_file.h"

namespace platform {

namespace {

// Shared: writers never wait for each other, only a rotation sees them.
int MarkWritten(int fd) {
  if (fd < 0) return fd;
  // Only an interrupted call is repeated; after any other failure the descriptor is still
  // returned, so logging goes on.
  while (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EINTR) {
  }
  return fd;
}

}  // namespace

int CreateLogFile(const std::wstring& path) { return MarkWritten(CreateAppendOnlyFile(path)); }

int OpenLogFileForAppending(const std::wstring& path) {
  return MarkWritten(
      ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
}

bool IsLogFileInUse(const std::wstring& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO.
  const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  const bool inUse = rc != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the lock, if it was taken
  return inUse;
}

CLogRotationLock::CLogRotationLock(const std::wstring& folder, unsigned timeoutMs) {
  m_fd = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (m_fd < 0) return;
  m_held = FlockWithin(m_fd, LOCK_EX, timeoutMs) == 0;
}

CLogRotationLock::~CLogRotationLock() {
  if (m_fd >= 0) ::close(m_fd);
}

}  // namespace platform
