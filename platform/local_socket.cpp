/*
 * Carries short messages between processes over Unix stream sockets, with a time limit on
 * connecting, writing and reading a line. One side listens and accepts, the other connects, and
 * both exchange bytes through the same write and read functions. The timed ones share a pattern:
 * fix a deadline on entry, poll until the descriptor is ready, then make a send or recv that
 * cannot block. Nothing is kept between calls but the descriptor, which the caller closes.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

bool Address(const std::string& path, sockaddr_un* address) {
  // The path must leave room for the final zero, which the memset supplies: with Linux's 108-byte
  // sun_path, 107 bytes are the longest accepted.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// Waits for events on fd until the deadline; false on a time-out or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // An error or hang-up also counts as ready; the caller's next call on the socket reports it.
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

std::chrono::steady_clock::time_point After(int timeoutMs) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

int ListenLocalSocket(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  // bind refuses a name that exists, hence the unlink. The mode is set before listen, so nobody
  // can connect until the file is owner-only.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int AcceptLocalSocket(int listenFd) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int ConnectLocalSocket(const std::string& path, int timeoutMs) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && (errno == EAGAIN || errno == EINPROGRESS) && WaitFor(fd, POLLOUT, After(timeoutMs))) {
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (!connected || !SetBlocking(fd, true)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool WriteLocalSocket(int fd, const std::string& bytes, int timeoutMs) {
  const auto deadline = After(timeoutMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    // MSG_DONTWAIT keeps the deadline in force on the blocking descriptors of ConnectLocalSocket
    // too; MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
  return true;
}

bool ReadLocalSocketLine(int fd, std::string* line, std::size_t maxBytes, int timeoutMs) {
  const auto deadline = After(timeoutMs);
  // A '\n' already in line on entry succeeds without reading, and bytes that arrive behind the
  // '\n' stay in line.
  while (line->find('\n') == std::string::npos) {
    // Tested before each read, so line can pass the limit by one buffer: with maxBytes 100 and 90
    // bytes held, a recv may bring it to 346.
    if (line->size() > maxBytes || !WaitFor(fd, POLLIN, deadline)) return false;
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    line->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadLocalSocketAvailable(int fd, std::string* out, std::size_t maxBytes) {
  std::size_t read = 0;
  while (read < maxBytes) {
    char buffer[256];
    const std::size_t want = std::min(sizeof buffer, maxBytes - read);
    const ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
    if (n == 0) return false;
    // An empty queue or a signal still means a live connection, so the result is true.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    out->append(buffer, static_cast<std::size_t>(n));
    read += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseLocalSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
