#include "updater/self_update_installer.h"

#include <string>
#include <vector>

#include "common/base/kova_app.h"
#include "common/package/decompressor.h"
#include "common/self_update_exit_codes.h"
#include "platform/exit_status.h"
#include "platform/fileutil.h"
#include "platform/private_folder.h"
#include "platform/process.h"
#include "platform/sealed_copy.h"
#include "platform/temp_file.h"
#include "updater/offered_module_check.h"

namespace {

std::vector<std::wstring> SplitArguments(const std::wstring& text) {
  std::vector<std::wstring> args;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(L' ', at);
    if (start == std::wstring::npos) break;
    const std::size_t end = text.find(L' ', start);
    args.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    at = end == std::wstring::npos ? text.size() : end;
  }
  return args;
}

// Every refusal is one log line that names the check that refused the
// package (the first one it fails); code tells the helper which kind of
// check it was.
DWORD Refused(const wchar_t* check, DWORD code) {
  LogWarn(L"[RunInstaller]The package is refused: %s.", check);
  return code;
}

}  // namespace

DWORD CSelfUpdateInstaller::Run(const CSelfUpdateInfo& info) {
  std::wstring package, args;
  info.GetPackagePath(package);
  info.GetArgs(args);

  // One sealed copy of the package: the offer is checked against it, and it
  // is what is verified and expanded, whatever happens to the file meanwhile.
  platform::CSealedCopy copy;
  {
    platform::CReadOnlyFile file;
    if (file.Open(package) != ERROR_SUCCESS || copy.CopyFrom(file) != ERROR_SUCCESS)
      return Refused(L"the package cannot be read", kSelfUpdateExitStartFailed);
  }
  if (const wchar_t* refusal = OfferedModuleRefusal(info, copy, InstalledProgramVersion()))
    return Refused(refusal, IsSignatureRefusal(refusal) ? kSelfUpdateExitPackageRefused : kSelfUpdateExitNotOffered);

  platform::CPrivateTempFolder folder;
  if (!folder.Create()) return Refused(L"no private folder for the package", kSelfUpdateExitStartFailed);
  CDecompressor decompressor;
  if (decompressor.Decompress(copy, folder.Path()) != DECOMPRESS_RESULT_SUCCESS)
    return Refused(L"the package cannot be expanded", kSelfUpdateExitPackageRefused);

  const std::wstring installer = platform::JoinPath(folder.Path(), kSelfUpdateInstallerName);
  if (!platform::IsRegularFile(installer) || !platform::MakeOwnerExecutable(installer))
    return Refused(L"the package holds no installer", kSelfUpdateExitPackageRefused);
  const platform::ProcessResult run = platform::RunProgram(installer, SplitArguments(args), std::wstring(), true);
  if (!run.started || run.exitCode < 0) return kSelfUpdateExitStartFailed;
  return platform::ExitCodeForStatus(run.exitCode);
}
