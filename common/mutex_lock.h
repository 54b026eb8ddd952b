// CMutexLock: the named, machine-wide lock that each of the three programs
// holds while it runs (one lock per computer across all user sessions).
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

namespace platform {
class NamedMutex;
}

// Lock names of the three programs.
inline constexpr const wchar_t* kManagerLockName = L"TV_ONLINE_UPDATE_CE_MANAGER_MUTEX_LOCK";
inline constexpr const wchar_t* kSelfUpdaterLockName = L"TV_ONLINE_UPDATE_CE_MANAGER_SELF_UPDATER_MUTEX_LOCK";
inline constexpr const wchar_t* kSelfUpdateHelperLockName =
    L"TV_ONLINE_UPDATE_CE_MANAGER_SELF_UPDATE_HELPER_MUTEX_LOCK";
// Held by every distribution run (the tool's and veskactl's), so that two
// runs never write the local cache and the delivery folders at once.
inline constexpr const wchar_t* kDistributionLockName = L"TV_ONLINE_UPDATE_CE_MANAGER_DISTRIBUTION_MUTEX_LOCK";

class CMutexLock {
 public:
  // The management tool's lock.
  CMutexLock();
  // Any lock by name; a null name counts as empty.
  explicit CMutexLock(const wchar_t* name);
  explicit CMutexLock(const std::wstring& name);
  virtual ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  // 1 when obtained within the time-out, 0 otherwise. A second Lock on an
  // object that already holds the lock returns 0 at once and keeps it held.
  virtual int Lock(DWORD milliseconds);
  virtual void Unlock();
  virtual BOOL IsLocked() const;
  // FALSE when the lock could not be opened at all (a lock folder or file
  // that is missing or not safe): Lock then always returns 0.
  BOOL IsOpened() const { return m_mutex ? TRUE : FALSE; }

  const std::wstring& GetName() const { return m_name; }

 private:
  void Open(const std::wstring& name);

  std::wstring m_name;
  std::unique_ptr<platform::NamedMutex> m_mutex;  // null when it could not be opened
  BOOL m_locked = FALSE;
};
