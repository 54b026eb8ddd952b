// Events and the machine-wide named lock.
//
// All events of the process share one mutex and one condition variable: a
// Set wakes every waiter, and each waiter re-checks its own events. Events
// are set rarely (start, stop, abort), so this costs nothing and makes a
// wait on several events as simple as a wait on one.
#include "platform/sync.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/locked_file.h"
#include "platform/strformat.h"

namespace platform {

struct EventState {
  bool set = false;
};

namespace {

// Never destroyed: threads may still wait while static objects go away.
std::mutex& EventsMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::condition_variable& EventsChanged() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}

}  // namespace

EventState& ManualResetEvent::State() {
  std::lock_guard<std::mutex> lock(init_);
  if (!state_) state_ = std::make_shared<EventState>();
  return *state_;
}

void ManualResetEvent::Set() {
  EventState& s = State();
  {
    std::lock_guard<std::mutex> lock(EventsMutex());
    s.set = true;
  }
  EventsChanged().notify_all();
}

void ManualResetEvent::Reset() {
  EventState& s = State();
  std::lock_guard<std::mutex> lock(EventsMutex());
  s.set = false;
}

bool ManualResetEvent::IsSet() const {
  std::shared_ptr<EventState> s;
  {
    std::lock_guard<std::mutex> lock(init_);
    s = state_;
  }
  if (!s) return false;
  std::lock_guard<std::mutex> lock(EventsMutex());
  return s->set;
}

DWORD ManualResetEvent::Wait(DWORD milliseconds) {
  ManualResetEvent* self = this;
  return WaitForMultipleEvents(&self, 1, milliseconds) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD WaitForMultipleEvents(ManualResetEvent* const* events, int count, DWORD milliseconds) {
  if (!events || count <= 0) return WAIT_FAILED;
  std::vector<EventState*> states;
  states.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!events[i]) return WAIT_FAILED;
    states.push_back(&events[i]->State());
  }
  int signalled = -1;
  auto anySet = [&] {
    for (int i = 0; i < count; ++i) {
      if (states[static_cast<std::size_t>(i)]->set) {
        signalled = i;  // the lowest index wins, as WaitForMultipleObjects
        return true;
      }
    }
    return false;
  };
  std::unique_lock<std::mutex> lock(EventsMutex());
  if (milliseconds == INFINITE) {
    EventsChanged().wait(lock, anySet);
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!EventsChanged().wait_until(lock, deadline, anySet)) return WAIT_TIMEOUT;
  }
  return WAIT_OBJECT_0 + static_cast<DWORD>(signalled);
}

// ---- NamedMutex -------------------------------------------------------------

namespace {

// The lock file name: letters, digits, '_' and '-' as they are, every other
// byte of the UTF-8 name as %XX, so no name can leave the lock folder.
std::string LockFileName(const std::wstring& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : ToUtf8(name)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out + ".lock";
}

}  // namespace

NamedMutex::NamedMutex(const std::wstring& name) {
  // Readable by the group: flock works on a read-only descriptor, so another
  // administrator's process can wait for a lock file that this user created.
  fd_ = OpenMachineLockFile(LockFileName(name), 0644, &error_);
}

bool NamedMutexIsHeld(const std::wstring& name) {
  int error = 0;
  const int fd = OpenMachineLockFile(LockFileName(name), 0644, &error);
  if (fd < 0) return false;
  int r;
  do {
    r = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  const bool held = r != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops the shared lock when it was taken
  return held;
}

NamedMutex::~NamedMutex() {
  Release();
  if (fd_ >= 0) ::close(fd_);
}

DWORD NamedMutex::Wait(DWORD milliseconds) {
  if (fd_ < 0) return WAIT_FAILED;
  if (held_) return WAIT_TIMEOUT;  // not recursive: a second wait never succeeds
  if (milliseconds == INFINITE) {
    int r;
    do {
      r = ::flock(fd_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return WAIT_FAILED;
    held_ = true;
    return WAIT_OBJECT_0;
  }
  const int r = FlockWithin(fd_, LOCK_EX, milliseconds);
  if (r == ETIMEDOUT) return WAIT_TIMEOUT;
  if (r != 0) return WAIT_FAILED;
  held_ = true;
  return WAIT_OBJECT_0;
}

void NamedMutex::Release() {
  if (fd_ >= 0 && held_) ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace platform
