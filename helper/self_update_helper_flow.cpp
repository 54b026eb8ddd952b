/*
 * Turns the updater's exit code into what the administrator sees and what is recorded. Run takes
 * the path from the command line and passes it to RunUpdater; a success code ends it silently, a
 * code with a refusal text is recorded and explained, and other codes get the general failure
 * message.
 */
#include "helper/self_update_helper_flow.h"

#include <ctime>

#include "common/self_update_exit_codes.h"
#include "common/self_update_info.h"
#include "common/self_update_refusal.h"
#include "common/ui/message_box.h"
#include "helper/self_update_helper_strings.h"
#include "platform/elevation.h"
#include "platform/exit_status.h"
#include "platform/local_time.h"
#include "platform/strformat.h"
#include "platform/program_path.h"

DWORD CSelfUpdateHelperFlow::Run(const CSelfUpdateHelperCommandLineInfo& commandLine) {
  std::wstring path;
  commandLine.GetIniPath(path);
  if (path.empty()) {
    ShowMessage(IDS_HELPER_UPDATE_FAILED);
    return kSelfUpdateExitNoInstructions;
  }
  const DWORD result = RunUpdater(path);
  if (IsSelfUpdateSuccess(result)) return result;
  // Null means the code names no refusal, such as a failed start; nothing is recorded then.
  const wchar_t* why = SelfUpdateRefusalMessage(result);
  if (!why) {
    ShowMessage(IDS_HELPER_UPDATE_FAILED);
    return result;
  }
  // The updater refused the package: the tool must not offer it again
  // while the update information is the same, and the administrator hears
  // which check refused it.
  RecordRefusal(path, result);
  // Comes after the record, so a box left open does not delay it.
  ShowMessageBoxText(nullptr, helper_res::LoadString(IDS_HELPER_UPDATE_FAILED) + L"\n\n" + why,
                     helper_res::kMessageCaption, MB_ICONINFORMATION);
  return result;
}

void CSelfUpdateHelperFlow::RecordRefusal(const std::wstring& path, DWORD exitCode) {
  CSelfUpdateInfo info;
  // Without a readable file or with id 0 there is no update to name, so no refusal is written.
  if (!info.ReadIni(path.c_str(), false) || info.GetId() == 0) return;
  CSelfUpdateRefusal refusal;
  info.GetIdText(refusal.idText);
  std::wstring updateInfo;
  info.GetUpdateInfoPath(updateInfo);
  refusal.updateInfoDigest = SelfUpdateInfoDigest(updateInfo);
  refusal.reason = exitCode;
  std::tm tm{};
  // If the local time cannot be had, the time stays as it was and the refusal is still written.
  if (ToLocalTm(static_cast<std::int64_t>(std::time(nullptr)), &tm))
    refusal.time = platform::Format(L"%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                    tm.tm_hour, tm.tm_min, tm.tm_sec);
  refusal.Write();
}

DWORD CSelfUpdateHelperFlow::RunUpdater(const std::wstring& path) {
  if (path.empty()) return kSelfUpdateExitNoInstructions;
  std::wstring updater;
  if (!GetUpdaterPath(updater)) return kSelfUpdateExitStartFailed;
  const platform::ProcessResult run = platform::RunElevated(updater, SelfUpdateArguments(path), m_noElevation);
  if (!run.started) return kSelfUpdateExitStartFailed;
  // Counted as success, so Run neither shows a failure nor records a refusal for it.
  if (run.exitCode < 0) return kSelfUpdateExitSuccess;  // the code cannot be read
  // A POSIX exit status keeps only 8 bits, so a code such as 3010 cannot arrive unchanged; the
  // status is mapped back before Run judges it.
  return platform::ExitCodeForStatus(run.exitCode);
}

int CSelfUpdateHelperFlow::ShowMessage(UINT stringId) {
  const std::wstring text = helper_res::LoadString(stringId);
  // An id without a text opens no box and answers as if it had been cancelled.
  if (text.empty()) return IDCANCEL;
  return ShowMessageBoxText(nullptr, text, helper_res::kMessageCaption, MB_ICONINFORMATION);
}

int CSelfUpdateHelperFlow::GetUpdaterPath(std::wstring& out) {
  out = platform::ProgramSiblingPath(kUpdaterProgramName);
  return out.empty() ? 0 : 1;
}
