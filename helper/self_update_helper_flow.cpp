#include "helper/self_update_helper_flow.h"

#include "common/self_update_exit_codes.h"
#include "common/ui/message_box.h"
#include "helper/self_update_helper_strings.h"
#include "platform/elevation.h"
#include "platform/exit_status.h"
#include "platform/program_path.h"

DWORD CSelfUpdateHelperFlow::Run(const CSelfUpdateHelperCommandLineInfo& commandLine) {
  std::wstring path;
  commandLine.GetIniPath(path);
  if (path.empty()) {
    ShowMessage(IDS_HELPER_UPDATE_FAILED);
    return kSelfUpdateExitNoInstructions;
  }
  const DWORD result = RunUpdater(path);
  if (!IsSelfUpdateSuccess(result)) ShowMessage(IDS_HELPER_UPDATE_FAILED);
  return result;
}

DWORD CSelfUpdateHelperFlow::RunUpdater(const std::wstring& path) {
  if (path.empty()) return kSelfUpdateExitNoInstructions;
  std::wstring updater;
  if (!GetUpdaterPath(updater)) return kSelfUpdateExitStartFailed;
  const platform::ProcessResult run = platform::RunElevated(updater, SelfUpdateArguments(path), m_noElevation);
  if (!run.started) return kSelfUpdateExitStartFailed;
  if (run.exitCode < 0) return kSelfUpdateExitSuccess;  // the code cannot be read
  return platform::ExitCodeForStatus(run.exitCode);
}

int CSelfUpdateHelperFlow::ShowMessage(UINT stringId) {
  const std::wstring text = helper_res::LoadString(stringId);
  if (text.empty()) return IDCANCEL;
  return ShowMessageBoxText(nullptr, text, helper_res::kMessageCaption, MB_ICONINFORMATION);
}

int CSelfUpdateHelperFlow::GetUpdaterPath(std::wstring& out) {
  out = platform::ProgramSiblingPath(kUpdaterProgramName);
  return out.empty() ? 0 : 1;
}
