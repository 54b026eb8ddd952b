// Manual-reset events, a wait on several events with the lowest signalled
// index winning (as WaitForMultipleObjects), and the machine-wide named lock.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32.h"

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED = 0x80,
  WAIT_TIMEOUT = 0x102,
  WAIT_FAILED = 0xFFFFFFFF,
  INFINITE = 0xFFFFFFFF,
};

namespace platform {

class ManualResetEvent {
 public:
  ManualResetEvent() = default;
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // WAIT_OBJECT_0 or WAIT_TIMEOUT.
  DWORD Wait(DWORD milliseconds);

 private:
  friend DWORD WaitForMultipleEvents(ManualResetEvent* const* events, int count, DWORD milliseconds);
  std::shared_ptr<struct EventState> state_;  // created on first use
  struct EventState& State();
  mutable std::mutex init_;
};

// Waits until any of the events is set; returns WAIT_OBJECT_0 + the lowest
// index that is set, or WAIT_TIMEOUT.
DWORD WaitForMultipleEvents(ManualResetEvent* const* events, int count, DWORD milliseconds);

// Machine-wide named lock: flock on "<MachineLockRoot>/<name>.lock". Released
// by the kernel when the holder dies. Not recursive within one object. A lock
// folder or file that another user could have made is refused
// (OpenMachineLockFile): the object is then not valid and Error() is EPERM.
class NamedMutex {
 public:
  explicit NamedMutex(const std::wstring& name);  // name without "Global\"
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  int Error() const { return error_; }  // errno of the open when not valid
  // WAIT_OBJECT_0 when obtained, WAIT_TIMEOUT, or WAIT_FAILED.
  DWORD Wait(DWORD milliseconds);
  void Release();

 private:
  int fd_ = -1;
  int error_ = 0;
  bool held_ = false;
};

// True when some process holds the named lock now. Asked with a shared lock
// taken and dropped at once, so a holder is never kept out (a program waiting
// for the lock retries within its time-out); false when the lock file
// cannot be opened.
bool NamedMutexIsHeld(const std::wstring& name);

}  // namespace platform
