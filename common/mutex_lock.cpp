/*
 * Opens a named platform mutex at construction and keeps m_locked as this object's own record of
 * holding it. Lock sets the flag, and Unlock and the destructor release the mutex only while it is
 * set.
 */
#include "common/mutex_lock.h"

#include <new>

#include "platform/sync.h"

CMutexLock::CMutexLock() { Open(kManagerLockName); }

CMutexLock::CMutexLock(const wchar_t* name) { Open(name ? std::wstring(name) : std::wstring()); }

CMutexLock::CMutexLock(const std::wstring& name) { Open(name); }

void CMutexLock::Open(const std::wstring& name) {
  m_name = name;
  m_locked = FALSE;
  try {
    auto mutex = std::make_unique<platform::NamedMutex>(name);
    // An invalid mutex is dropped here, so a null m_mutex also stands for a failed open.
    if (mutex->IsValid()) m_mutex = std::move(mutex);
  } catch (...) {
    // A lock that cannot be opened is treated as held by someone else.
    m_mutex.reset();
  }
}

CMutexLock::~CMutexLock() {
  if (m_mutex) {
    if (m_locked) {
      m_mutex->Release();
      m_locked = FALSE;
    }
    m_mutex.reset();
  }
}

int CMutexLock::Lock(DWORD milliseconds) {
  // Returning before Wait keeps one Release per successful wait.
  if (IsLocked()) return 0;
  if (!m_mutex) return 0;
  if (m_mutex->Wait(milliseconds) == WAIT_OBJECT_0) {
    m_locked = TRUE;
    return 1;
  }
  m_locked = FALSE;
  return 0;
}

void CMutexLock::Unlock() {
  if (m_locked && m_mutex) {
    m_mutex->Release();
    m_locked = FALSE;
  }
}

BOOL CMutexLock::IsLocked() const { return m_locked; }
