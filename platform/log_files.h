// Log files that several processes of one user write in one folder (the
// tray tool, veskactl runs that overlap). A writer keeps a shared flock on
// its open log file for as long as it writes it, so that a process rotating
// the folder's files can tell which of them someone still writes: those are
// never deleted, replaced nor truncated. Rotations themselves take turns
// through an exclusive flock on the folder.
#pragma once

#include <string>

namespace platform {

// Creates path as a new, empty log file for appending (mode 0600, not
// following a link; see CreateAppendOnlyFile) and marks it as written by
// this process until the handle is closed. A handle, or -1.
int CreateLogFile(const std::wstring& path);

// Opens an existing log file for appending (created when missing, never
// truncated) and marks it as written by this process, as CreateLogFile.
int OpenLogFileForAppending(const std::wstring& path);

// Whether some process (this one included, through another handle) holds
// path open as its log. False when the file cannot be opened.
bool IsLogFileInUse(const std::wstring& path);

// Held while one process renames and deletes the log files of a folder.
// Waits at most timeoutMs for another rotation to end; Held() is false when
// the folder could not be opened or stayed busy (the caller then rotates
// without it, as it would alone).
class CLogRotationLock {
 public:
  CLogRotationLock(const std::wstring& folder, unsigned timeoutMs);
  ~CLogRotationLock();
  CLogRotationLock(const CLogRotationLock&) = delete;
  CLogRotationLock& operator=(const CLogRotationLock&) = delete;
  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

}  // namespace platform
