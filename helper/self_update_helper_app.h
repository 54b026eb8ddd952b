// CSelfUpdateHelperApp: RenewgateHelper's start-up. It runs alone (its own
// lock), waits for the management tool to end (the tool's lock, 30 s),
// holds the tool's lock while the updater runs, and always starts the tool
// again unless the tool never ended. The exit code is always 0.
//
// Setting for tests, honoured only in a hermetic root (VESKA_ROOT set):
//   VESKA_HELPER_TOOL_WAIT_MS   how long to wait for the tool (default 30000)
//   VESKA_UPDATER_NO_ELEVATION=1  start the updater without pkexec as any user
//                                 (it then has only that user's rights)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/mutex_lock.h"
#include "helper/self_update_helper_flow.h"

inline constexpr DWORD kHelperLockTimeoutMs = 3000;
inline constexpr DWORD kToolLockTimeoutMs = 30000;

class CSelfUpdateHelperApp {
 public:
  CSelfUpdateHelperApp() = default;
  virtual ~CSelfUpdateHelperApp() = default;

  // The whole run; the program's exit code (0).
  virtual int InitInstance(const std::vector<std::wstring>& parameters);

  // The management tool next to the helper's own program file; empty when
  // the path cannot be built.
  static std::wstring GetManagerPath();
  // How long the helper waits for the tool's lock.
  static DWORD ToolLockTimeout();

 protected:
  CSelfUpdateHelperFlow& Flow() { return m_flow; }

 private:
  std::unique_ptr<CMutexLock> m_toolLock;
  std::unique_ptr<CMutexLock> m_helperLock;
  CSelfUpdateHelperFlow m_flow;
};

// A test setting: the variable's value when VESKA_ROOT is set, else empty.
std::string HermeticTestSetting(const char* variable);
