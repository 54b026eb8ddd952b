// CSelfUpdaterApp: Renewgate's start-up. One updater at a time (its own
// lock; a second one brings the first to the front and ends with 0), the
// hidden main window, then the flow; the exit code is the flow's result.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/mutex_lock.h"
#include "platform/win32.h"

class CSelfUpdaterFlow;

inline constexpr DWORD kUpdaterLockTimeoutMs = 3000;

class CSelfUpdaterApp {
 public:
  CSelfUpdaterApp();
  virtual ~CSelfUpdaterApp();

  // The whole run; the result (a Windows exit code).
  virtual DWORD InitInstance(const std::vector<std::wstring>& parameters);

 private:
  std::unique_ptr<CMutexLock> m_updaterLock;
  std::unique_ptr<CSelfUpdaterFlow> m_flow;
  DWORD m_result = 0;
};
