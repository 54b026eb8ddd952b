/*
 * Copies an open file into an anonymous memory file and seals it, so later changes to the source
 * can't reach the copy. The descriptor stays local until the seals are on; each failure before
 * that closes it and m_fd is not set.
 */
#include "platform/sealed_copy.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/cabinet.h"

namespace platform {

CSealedCopy::~CSealedCopy() = default;

LONG CSealedCopy::CopyFrom(const CFileHandle& source, std::uint64_t maxBytes) {
  CloseHandle();
  if (!source.IsOpen()) return ERROR_INVALID_HANDLE;
  const std::uint64_t size = source.Size();
  if (maxBytes != 0 && size > maxBytes) return ERROR_FILE_CORRUPT;
  const int fd = ::memfd_create("veska-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return ErrnoCode(errno);
  std::vector<char> buffer(1u << 20);
  std::uint64_t done = 0;
  while (done < size) {
    // A source of 2.5 MiB is copied in pieces of 1, 1 and 0.5 MiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    if (!source.ReadAt(done, buffer.data(), want)) {
      ::close(fd);
      return ERROR_FILE_CORRUPT;  // shorter than it was a moment ago
    }
    for (std::size_t written = 0; written < want;) {
      const ssize_t n = ::write(fd, buffer.data() + written, want - written);
      if (n < 0 && errno == EINTR) continue;
      // A write of 0 bytes counts as a full disk; otherwise the loop would never end.
      if (n <= 0) {
        const LONG rc = ErrnoCode(n < 0 ? errno : ENOSPC);
        ::close(fd);
        return rc;
      }
      written += static_cast<std::size_t>(n);
    }
    done += want;
  }
  if (source.Size() != size) {
    ::close(fd);
    return ERROR_FILE_CORRUPT;
  }
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    const LONG rc = ErrnoCode(errno);
    ::close(fd);
    return rc;
  }
  m_fd = fd;
  return ERROR_SUCCESS;
}

}  // namespace platform
