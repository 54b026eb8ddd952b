// Stream sockets in the file system (AF_UNIX) for a request line and an
// answer line between two processes of one user, without Qt's network
// module (which a resident program would load at start-up only for this).
// Descriptors are close-on-exec; errors are -1 or false.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A non-blocking listening socket at path. A socket left at path by an
// ended process is removed first; the socket file is for its owner alone.
int ListenLocalSocket(const std::string& path);
// The next waiting connection of a listening socket (non-blocking), or -1
// when none waits.
int AcceptLocalSocket(int listenFd);
// A connection to the socket at path within timeoutMs (blocking afterwards).
int ConnectLocalSocket(const std::string& path, int timeoutMs);
// Writes all bytes within timeoutMs.
bool WriteLocalSocket(int fd, const std::string& bytes, int timeoutMs);
// Appends what arrives until a '\n' (kept), the peer closes, more than
// maxBytes were read, or timeoutMs passes without data; false on a failure
// or time-out before a '\n'.
bool ReadLocalSocketLine(int fd, std::string* line, std::size_t maxBytes, int timeoutMs);
// Appends what can be read now without waiting (at most maxBytes); false
// when the peer has closed or the socket failed.
bool ReadLocalSocketAvailable(int fd, std::string* out, std::size_t maxBytes);
void CloseLocalSocket(int fd);

}  // namespace platform
