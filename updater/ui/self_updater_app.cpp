/*
 * Takes the updater lock before creating the window or flow, and keeps it in a member so that it
 * outlives the flow.
 */
#include "updater/ui/self_updater_app.h"

#include "common/window_class_channel.h"
#include "updater/res/updater_strings.h"
#include "updater/ui/self_updater_flow.h"

CSelfUpdaterApp::CSelfUpdaterApp() = default;
// Defined here because unique_ptr needs the complete CSelfUpdaterFlow type to delete it.
CSelfUpdaterApp::~CSelfUpdaterApp() = default;

DWORD CSelfUpdaterApp::InitInstance(const std::vector<std::wstring>& parameters) {
  m_updaterLock = std::make_unique<CMutexLock>(kSelfUpdaterLockName);
  if (!m_updaterLock->Lock(kUpdaterLockTimeoutMs)) {
    m_updaterLock.reset();
    windowclass::SetForeground(updater_res::kWindowClass);
    return 0;
  }
  m_flow = std::make_unique<CSelfUpdaterFlow>();
  if (!m_flow->CreateHiddenWindow()) return 0;

  CSelfUpdaterCommandLineInfo commandLine;
  ParseSelfUpdateCommandLine(parameters, commandLine);
  m_result = m_flow->Run(commandLine);
  m_flow.reset();
  return m_result;
}
