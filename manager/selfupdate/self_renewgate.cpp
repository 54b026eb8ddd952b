/*
 * Looks for a newer management tool, fetches its package and starts a separate helper program that
 * carries on with it. UpdateSelf drives the steps in order: choose a module from the downloaded
 * table, the cache or its argument, drop it when installed or refused, ask, download, unpack,
 * write an ini file and launch the helper with it. The steps share m_updateInfoCabinet, the path
 * of the signed update information, which feeds both the refusal test and the ini file. Several
 * steps' return numbers are passed straight on to the caller, so their values matter.
 */
#include "manager/selfupdate/self_renewgate.h"

#include <exception>
#include <memory>

#include "common/base/kova_app.h"
#include "common/package/decompressor.h"
#include "common/package/signature_check.h"
#include "common/self_update_command_line_info.h"
#include "common/self_update_info.h"
#include "common/self_update_refusal.h"
#include "common/updateinfo/url_type_map.h"
#include "manager/net/http_accessor.h"
#include "manager/res/resource.h"
#include "manager/selfupdate/self_update_module_download.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/fileutil.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "platform/strformat.h"

namespace {

// The all-users "Downloaded Files" folder joined with the module's id text;
// empty when the folder is not available.
std::wstring ExtractionFolderOf(const std::wstring& idText) {
  CKOVAApp* app = CKOVAApp::Current();
  if (!app || idText.empty()) return std::wstring();
  std::wstring folder;
  try {
    app->GetCommonDownloadedFilesDirectory(folder);
  } catch (const std::exception&) {
    return std::wstring();
  }
  if (folder.empty()) return folder;
  return platform::JoinPath(folder, idText);
}

// The folder part of a path (with its trailing '/') and the name part.
bool SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  if (path.empty()) return false;
  // "/a/b/Setup.exe" gives "/a/b/" and "Setup.exe". A path without a slash has an empty folder
  // part, and one that ends in a slash has no name and returns false.
  const std::size_t slash = path.rfind(L'/');
  *folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return !name->empty();
}

}  // namespace

CSelfRenewgate::~CSelfRenewgate() = default;

int CSelfRenewgate::IsUpdateInstalled(const wchar_t* idText) {
  if (!idText) return 0;
  return IsSelfUpdateRecorded(idText) ? 1 : 0;
}

int CSelfRenewgate::ShowMessage(UINT stringId) {
  // No windows here: the derivation in ui/ shows the box.
  LogInfo(L"[ShowMessage]Message %d.", static_cast<int>(stringId));
  return IDOK;
}

void CSelfRenewgate::showSignatureFailed() { LogWarn(L"[downloadUpdateInfo]The update information is not trusted."); }

std::wstring& CSelfRenewgate::BuildSelfUpdateInfoUrl(BOOL forClient, std::wstring& out) {
  const std::wstring name =
      platform::Format(L"nr_%s", forClient ? kUpdateInfoKeyClient : kUpdateInfoKeyManager);
  out = CURLTypeMap().FormatUrl(CURLTypeMap::kNrUpdateInfo, name.c_str());
  return out;
}

// Returns 6 on success, 2 without an address, 1 for other failures and 0 when outPath or an owner
// is missing; UpdateSelf hands the failure numbers on. m_updateInfoResult holds the finer result
// code: it is set before each early check to the code that check would fail with, so an early
// return leaves the right one.
int CSelfRenewgate::downloadUpdateInfo(BOOL forClient, std::wstring* outPath, BOOL showMessages) {
  // The owner: the window, or the observer of the worker that runs it (the
  // distribution run fetching the client tool's module).
  m_updateInfoResult = kResultMissingArgument;
  if (!outPath || (!GetOwnerWindow() && !getObserver())) return 0;
  LogInfo(L"[downloadUpdateInfo]Function Start...");
  m_updateInfoResult = kResultNotConnected;
  if (!IsInternetConnected()) {
    if (showMessages) ShowMessage(IDS_INTERNET_NOT_CONNECTED);
    LogWarn(L"[downloadUpdateInfo]UPDATE_SELF_INTERNET_ERROR");
    return 1;
  }
  std::wstring address;
  BuildSelfUpdateInfoUrl(forClient, address);
  m_updateInfoResult = kResultNoAddress;
  if (address.empty()) {
    if (showMessages) ShowMessage(IDS_UPDATEINFO_DOWNLOAD_FAILED);
    LogError(L"[downloadUpdateInfo]Failed get UpdateInfo URL.");
    return 2;
  }
  LogBlankLine(TRUE);
  LogInfo(L"[downloadUpdateInfo]Start...");
  {
    CInquiryResult inquiry;
    LogInfo(L"[downloadUpdateInfo]Check inquiry.");
    LogInfo(L"[downloadUpdateInfo]Check inquiry is end.");
  }
  LogInfo(L"[downloadUpdateInfo]Start Download Info.");
  CHttpAccessor accessor;
  std::wstring tbl;
  // The management tool's own update information stays signed beside its
  // table: the updater checks the offer against it again.
  const int r = DownloadUpdateInfoCab(&accessor, address.c_str(), getObserver(), &tbl, nullptr,
                                      forClient ? nullptr : &m_updateInfoCabinet);
  LogInfo(L"[downloadUpdateInfo]End Download Info. result is %d", r);
  m_updateInfoResult = r;
  if (r != kResultSuccess) {
    if (showMessages) {
      // A signature failure has its own message and returns before the general one. With
      // showMessages off nothing is shown, and m_updateInfoResult is what tells the failures
      // apart.
      if (r == kResultNotSignedByVendor) {
        showSignatureFailed();
        return 1;
      }
      ShowMessage(IDS_UPDATEINFO_DOWNLOAD_FAILED);
    }
    return r == kResultNoAddress ? 2 : 1;
  }
  *outPath = tbl;
  LogInfo(L"[downloadUpdateInfo]Function End. ");
  return 6;
}

// The table file is used up: it is deleted on success and on an exception alike, so path must not
// be read afterwards. 0 means only that something threw; a table without modules still returns 1
// and shows as a GetCount() of 0 in UpdateSelf.
int CSelfRenewgate::parseUpdateInfo(const std::wstring& path, CUpdateInfoManager& manager) {
  try {
    // No key table is downloaded on this path, so the app and key entries handed to the parser are
    // made here from constants.
    CUpdateInfoKeyTableAppElement app;
    app.SetName(kSelfRenewgateManagerName);
    app.SetId(kSelfRenewgateManagerAppId);
    CUpdateInfoKeyTableKeyElement key;
    key.SetCaptionName(kSelfRenewgateManagerName);
    key.SetKey(kUpdateInfoKeyManager);
    const CURLTypeMap urlTypes;
    // The parse result is not looked at: a file without modules offers nothing.
    manager.ParseUpdateInfoFile(path.c_str(), &app, &key, &urlTypes);
  } catch (...) {
    platform::DeleteFileW(path);
    return 0;
  }
  platform::DeleteFileW(path);
  return 1;
}

int CSelfRenewgate::confirmUpdateSelf(const CUpdateInfoElement&) {
  // Nobody to ask without a window.
  return kSelfRenewgateNo;
}

// kSelfRenewgateYes means outPath was handed to a download that succeeded. A result code with a
// message of its own is shown and gives kSelfRenewgateShown; the remaining failures, a bad
// signature among them, end with the general message and kSelfRenewgateNo.
int CSelfRenewgate::downloadUpdateModule(const CUpdateInfoElement& element, std::wstring* outPath) {
  if (!outPath) return kSelfRenewgateNo;
  CDownloadProgress progress;
  const int r = DownloadSelfUpdateModule(element, getObserver(), &progress, outPath);
  if (r == kResultSuccess) return kSelfRenewgateYes;
  if (r == kResultNotSignedByVendor) {
    showSignatureFailed();
  } else if (const UINT id = SelfUpdateDownloadMessageId(r); id != 0) {
    ShowMessage(id);
    return kSelfRenewgateShown;
  }
  ShowMessage(IDS_UPDATEMODULE_DOWNLOAD_FAILED);
  return kSelfRenewgateNo;
}

int CSelfRenewgate::GetIniFilePath(const std::wstring& installerPath, std::wstring* outPath) {
  if (!outPath) return 0;
  std::wstring folder, name;
  if (!SplitPath(installerPath, &folder, &name)) return 0;
  // The dot is searched in the name alone, so one in a folder stays: "/x/1.2/Setup.exe" gives
  // "/x/1.2/Setup.ini", and so does "/x/1.2/Setup".
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.erase(dot);
  *outPath = folder + name + L".ini";
  return 1;
}

// Writes what the helper needs to know into an ini file beside the installer. The package path and
// the cabinet path are optional and left out when empty. outPath is set only after a successful
// write.
int CSelfRenewgate::createUpdateIniFile(const CUpdateInfoElement& element, const std::wstring& installerPath,
                                        const std::wstring& packagePath, std::wstring* outPath) {
  if (installerPath.empty() || !outPath) return 0;
  std::wstring iniPath;
  if (!GetIniFilePath(installerPath, &iniPath)) return 0;
  CSelfUpdateInfo info;
  info.SetName(element.GetName().c_str());
  info.SetKey(kUpdateInfoKeyManager);
  info.SetInstallerPath(installerPath.c_str());
  info.SetId(element.GetId());
  info.SetCaption(element.GetCaptionName().c_str());
  info.SetArgs(kSelfUpdateInstallerArgs);
  if (!packagePath.empty()) info.SetPackagePath(packagePath.c_str());
  if (!m_updateInfoCabinet.empty()) info.SetUpdateInfoPath(m_updateInfoCabinet.c_str());
  if (!info.WriteIni(iniPath.c_str(), true)) {
    // A failed write may leave part of a file, which the helper must not find.
    if (!iniPath.empty()) platform::DeleteFileW(iniPath);
    return 0;
  }
  *outPath = iniPath;
  return 1;
}

int CSelfRenewgate::GetHelperPath(std::wstring* outPath) {
  if (!outPath) return 0;
  std::wstring helper = platform::ProgramSiblingPath(kSelfRenewgateHelperName);
  if (helper.empty()) return 0;
  *outPath = std::move(helper);
  return 1;
}

// Returns 1 once the helper has been started, which says nothing about how the update ends; a
// start failure is logged with its errno.
int CSelfRenewgate::executeUpdateHelper(const std::wstring& iniPath) {
  if (iniPath.empty()) return 0;
  std::wstring helper;
  if (!GetHelperPath(&helper)) return 0;
  // The helper's parameters "-INI" and the path, each one argument (no shell
  // parses them, so a path with blanks needs no quotes).
  const std::wstring flag = platform::Format(L"-%s", kSelfUpdateIniSwitch);
  const platform::ProcessResult started = platform::RunProgram(helper, {flag, iniPath}, std::wstring(), false);
  if (!started.started) {
    LogError(L"[executeUpdateHelper]Cannot start \"%s\". errno is %d", helper, started.error);
    return 0;
  }
  return 1;
}

// Takes the package from file to running helper and returns kSelfUpdateFailed at the first of the
// later steps that fails. Each step needs the one before it: the installer is looked for in the
// id's folder after unpacking, the ini path is derived from the installer's, and the helper is
// started with that ini path. fromCache leaves out some log lines and rejects an empty package
// path; unpacking and launching are the same either way.
int CSelfRenewgate::installModule(const CUpdateInfoElement& module, const std::wstring& package, bool fromCache) {
  if (fromCache) {
    if (package.empty()) return kSelfUpdateFailed;
    CTrustChecker().CheckFileTrusted(package);
  } else {
    LogInfo(L"[UpdateSelf]Call CheckFileTrusted.");
    LogInfo(L"[UpdateSelf]CheckFileTrusted result is %d", CTrustChecker().CheckFileTrusted(package));
    LogBlankLine(TRUE);
  }
  const std::wstring idText = module.GetIdText();
  if (idText.empty()) return kSelfUpdateFailed;
  const std::wstring folder = ExtractionFolderOf(idText);
  if (folder.empty()) return kSelfUpdateFailed;
  if (!fromCache) LogInfo(L"[UpdateSelf]Call Decompress.");
  const int decompressed = CDecompressor().Decompress(package, folder);
  if (decompressed != DECOMPRESS_RESULT_SUCCESS) {
    if (!fromCache) LogInfo(L"[UpdateSelf]Decompressed Error. result is 0x%08x", decompressed);
    return kSelfUpdateFailed;
  }
  if (!fromCache) {
    LogInfo(L"[UpdateSelf]Decompress is succeeded.");
    LogBlankLine(TRUE);
  }

  const std::wstring installer = platform::JoinPath(folder, kSelfUpdateInstallerName);
  if (!platform::FileExists(installer)) {
    LogError(L"[UpdateSelf]Cannot find Setup.exe. Path is \"%s\"", installer);
    return kSelfUpdateFailed;
  }
  // Must come before createUpdateIniFile, which writes the cabinet path only when
  // m_updateInfoCabinet is set.
  findUpdateInfoCabinet();
  LogInfo(L"[UpdateSelf]Call createUpdateIniFile. ");
  std::wstring iniPath;
  if (!createUpdateIniFile(module, installer, package, &iniPath)) {
    LogError(L"[UpdateSelf]createUpdateIniFile is Failed.");
    return kSelfUpdateFailed;
  }
  LogInfo(L"[UpdateSelf]Call createUpdateIniFile is Succeeded. path is \"%s\".", iniPath);
  if (!fromCache) LogBlankLine(TRUE);

  LogInfo(L"[UpdateSelf]Call executeUpdateHelper. ");
  if (!executeUpdateHelper(iniPath)) {
    LogError(L"[UpdateSelf]executeUpdateHelper is failed. ");
    return kSelfUpdateFailed;
  }
  LogBlankLine(TRUE);
  if (!fromCache) LogInfo(L"[UpdateSelf]Function is end. ");
  return kSelfUpdateHelperStarted;
}

void CSelfRenewgate::findUpdateInfoCabinet() {
  // A module chosen without downloading the update information in this run
  // (a cached one, or one handed in) is offered by the signed update
  // information kept from the last run that downloaded it, if any.
  if (!m_updateInfoCabinet.empty()) return;
  std::wstring address, kept;
  BuildSelfUpdateInfoUrl(FALSE, address);
  try {
    if (CKOVAApp* app = CKOVAApp::Current(); app && !address.empty()) app->GetDownloadedInfoPath(kept, address);
  } catch (const std::exception&) {
    kept.clear();
  }
  if (!kept.empty() && platform::FileExists(kept)) m_updateInfoCabinet = kept;
}

// A refusal is tested against the module id together with the digest of the signed update
// information, so the same module can be offered again once that information changes. The cabinet
// is looked up first because the digest is taken from it. Without a stored refusal nothing is held
// back.
bool CSelfRenewgate::isRefusedUpdate(const CUpdateInfoElement& module) {
  CSelfUpdateRefusal refusal;
  if (!CSelfUpdateRefusal::Read(&refusal)) return false;
  findUpdateInfoCabinet();
  if (!refusal.Covers(module.GetIdText(), SelfUpdateInfoDigest(m_updateInfoCabinet))) return false;
  const wchar_t* why = SelfUpdateRefusalText(refusal.reason);
  LogWarn(L"[UpdateSelf]Renewgate refused the update %s at %s (exit code %d): %s. It is not offered again until the "
          L"update information changes.",
          refusal.idText, refusal.time, static_cast<int>(refusal.reason), why ? why : L"refused");
  return true;
}

// A null element makes the method download and parse the update information first; otherwise the
// given one is the starting point. The result mixes the codes of its steps: the download's 0, 1 or
// 2, the answer of confirmUpdateSelf, the result of downloadUpdateModule and the kSelfUpdate
// values, with kSelfUpdateHelperStarted once the helper runs.
int CSelfRenewgate::UpdateSelf(const CUpdateInfoElement* element) {
  LogInfo(L"[UpdateSelf]Function is start.");
  if (element) {
    LogInfo(L"[UpdateSelf]Use pUpdateInfoElementArg.");
    LogBlankLine(TRUE);
  }
  std::wstring infoPath;
  if (!element) {
    LogInfo(L"[UpdateSelf]Function is start.");
    LogInfo(L"[UpdateSelf]Call DownloadUpdateInfo.");
    const int r = downloadUpdateInfo(FALSE, &infoPath, TRUE);
    if (r != 6) {
      LogError(L"[UpdateSelf]Failed DownloadUpdateInfo. result is %d", r);
      return r;
    }
    LogInfo(L"[UpdateSelf]Succeeded DownloadUpdateInfo.");
  }

  CUpdateInfoElement cached;
  const bool hasCached = CUpdateInfoManager().ReadCachedElement(kUpdateInfoKeyManager, kSelfRenewgateManagerName, cached);

  // The chosen module: a cached one wins only when it is strictly newer.
  CUpdateInfoElement chosen;
  if (!element) {
    CUpdateInfoManager manager;
    LogInfo(L"[UpdateSelf]Call parseUpdateInfo.");
    if (!parseUpdateInfo(infoPath, manager)) {
      ShowMessage(IDS_UPDATEINFO_DOWNLOAD_FAILED);
      LogInfo(L"[UpdateSelf]Failed DownloadUpdateInfo.");
      return kSelfUpdateFailed;
    }
    LogInfo(L"[UpdateSelf]Succeeded parseUpdateInfo.");
    LogBlankLine(TRUE);
    // Only the first element of the table is considered. With equal write times it stays chosen,
    // as the cached one needs a later time; with nothing in the table the cached one is used
    // whatever its age.
    if (manager.GetCount() > 0) {
      chosen = manager.GetAt(0);
      if (hasCached && cached.GetLastWriteTime() > chosen.GetLastWriteTime()) chosen = cached;
    } else if (hasCached) {
      chosen = cached;
    } else {
      LogInfo(L"[UpdateSelf]updateInfoManager's Size is Zero.");
      return kSelfUpdateNotAvailable;
    }
  } else {
    chosen = *element;
    // An element passed in competes with the cached one too, so the module installed need not be
    // the one the caller gave.
    if (hasCached && cached.GetLastWriteTime() > chosen.GetLastWriteTime()) chosen = cached;
  }

  // This test and the refusal test come before the question, so nobody is asked about a module
  // that is already installed or was refused.
  if (IsUpdateInstalled(chosen.GetIdText().c_str())) {
    LogInfo(L"[UpdateSelf]There is not self-update information.");
    return kSelfUpdateNotAvailable;
  }
  if (isRefusedUpdate(chosen)) return kSelfUpdateNotAvailable;

  LogBlankLine(TRUE);
  LogInfo(L"[UpdateSelf]Call  confirmUpdateSelf");
  const int confirmed = confirmUpdateSelf(chosen);
  if (confirmed != kSelfRenewgateYes) {
    LogInfo(L"[UpdateSelf]confirmUpdateSelf result is %d.function is stopped.", confirmed);
    return confirmed;
  }
  LogInfo(L"[UpdateSelf]Succeeded confirmUpdateSelf.");
  LogBlankLine(TRUE);

  // A module that is already a local file needs no download; its own path serves as the package.
  if (chosen.IsLocalFile()) return installModule(chosen, chosen.GetPath(), true);

  {
    CInquiryResult inquiry;
    LogInfo(L"[DownloadClientUpdateModule]Check inquiry.");
  }
  LogInfo(L"[UpdateSelf]Call  downloadUpdateModule.");
  std::wstring package;
  const int downloaded = downloadUpdateModule(chosen, &package);
  if (downloaded != kSelfRenewgateYes) {
    LogError(L"[UpdateSelf]Call  downloadUpdateModule is failed. result is %d", downloaded);
    return downloaded;
  }
  LogInfo(L"[UpdateSelf]downloadUpdateModule is succeeded.");
  LogBlankLine(TRUE);
  return installModule(chosen, package, false);
}
