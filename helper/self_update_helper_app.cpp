/*
 * Chains two locks around the update: the helper's own, which makes a second helper only bring the
 * first one's window forward, then the tool's, held while m_flow runs. The flow's result is not
 * looked at, so the tool is started again after a failed update too.
 */
#include "helper/self_update_helper_app.h"

#include <cstdlib>

#include "common/window_class_channel.h"
#include "helper/self_update_helper_strings.h"
#include "platform/process.h"
#include "platform/program_path.h"

std::string HermeticTestSetting(const char* variable) {
  const char* root = std::getenv("VESKA_ROOT");
  const char* value = std::getenv(variable);
  if (!root || !*root || !value) return {};
  return value;
}

DWORD CSelfUpdateHelperApp::ToolLockTimeout() {
  const std::string value = HermeticTestSetting("VESKA_HELPER_TOOL_WAIT_MS");
  // At most nine digits keeps the number within a DWORD and std::stoul from throwing: "1500" gives
  // 1500, while "1500ms" or a ten-digit number gives the default.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9)
    return kToolLockTimeoutMs;
  return static_cast<DWORD>(std::stoul(value));
}

std::wstring CSelfUpdateHelperApp::GetManagerPath() { return platform::ProgramSiblingPath(kManagerProgramName); }

int CSelfUpdateHelperApp::InitInstance(const std::vector<std::wstring>& parameters) {
  m_helperLock = std::make_unique<CMutexLock>(kSelfUpdateHelperLockName);
  if (!m_helperLock->Lock(kHelperLockTimeoutMs)) {
    m_helperLock.reset();
    windowclass::SetForeground(kSelfUpdateHelperWindowClass);
    return 0;
  }

  // Waits for the management tool to end.
  m_toolLock = std::make_unique<CMutexLock>(kManagerLockName);
  if (!m_toolLock->Lock(ToolLockTimeout())) {
    m_toolLock.reset();
    return 0;
  }

  CSelfUpdateHelperCommandLineInfo commandLine;
  ParseSelfUpdateCommandLine(parameters, commandLine);
  m_flow.SetNoElevation(HermeticTestSetting("VESKA_UPDATER_NO_ELEVATION") == "1");
  m_flow.Run(commandLine);

  // Released before the start below, so that the new tool does not find its lock still held by the
  // helper.
  m_toolLock->Unlock();
  m_toolLock.reset();

  const std::wstring manager = GetManagerPath();
  if (!manager.empty()) platform::RunProgram(manager, {}, std::wstring(), false);
  return 0;
}
