/*
 * Picks one module from the downloaded update information or from the cache and leaves its files
 * extracted. The find step settles which module it is and whether it is cached, without touching
 * the package. The download step calls it first, fetches a package only for an offered module, and
 * sends both kinds through the same extraction. Zero means the run may go on, so an absent module
 * is a zero result with found left false.
 */
#include "manager/distribution/client_update_module.h"

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/package/decompressor.h"
#include "common/package/signature_check.h"
#include "manager/net/http_accessor.h"
#include "manager/updateinfo/update_info_manager.h"

namespace {

// What downloadUpdateInfo answers when the table is there.
constexpr int kInfoDownloaded = 6;

// The package's signature is logged only (the extraction checks the
// vendor's signature itself); then the package is extracted into the
// module's extraction folder.
int CheckAndExtract(const std::wstring& package, std::uint64_t id) {
  CTrustChecker trust;
  trust.CheckFileTrusted(package);
  std::wstring folder;
  if (CKOVAApp* app = CKOVAApp::Current()) app->GetElementDownloadPath(folder, id);
  // Without an application object, or when it gives no folder, nothing is extracted and the step
  // fails here.
  if (folder.empty()) return kResultFailed;
  CDecompressor decompressor;
  return decompressor.Decompress(package, folder);
}

}  // namespace

int CClientUpdateModuleSource::FindClientUpdateModule(CWorkerObserver* parent, bool* found,
                                                      CUpdateInfoElement* element, bool* cached) {
  if (!found || !element || !cached) return kResultMissingArgument;
  *found = false;
  *cached = false;
  // Set before the first download: the package download later takes the same observer back through
  // getObserver().
  setObserver(parent);
  std::wstring path;
  if (downloadUpdateInfo(TRUE, &path, FALSE) != kInfoDownloaded) {
    // The step reports what the download ended with, as a module's download does.
    const int result = GetUpdateInfoResult();
    // A zero here would read as "no module offered", so a failed download whose stored result is
    // still success becomes a plain failure.
    return result != kResultSuccess ? result : kResultFailed;
  }
  CUpdateInfoManager manager;
  if (!parseUpdateInfo(path, manager)) return kResultInfoParseFailed;
  if (manager.GetCount() == 0) return kResultSuccess;

  CUpdateInfoElement offered = manager.GetAt(0);
  CUpdateInfoElement stored;
  // On equal times the offered module wins and its package is downloaded; the cached one has to be
  // later.
  if (manager.ReadCachedElement(kUpdateInfoKeyClient, kSelfRenewgateClientName, stored) &&
      stored.GetLastWriteTime() > offered.GetLastWriteTime()) {
    if (stored.GetPath().empty() || stored.GetIdText().empty()) return kResultInfoParseFailed;
    *found = true;
    *cached = true;
    *element = stored;
    return kResultSuccess;
  }
  offered.SetKey(kUpdateInfoKeyClient);
  *found = true;
  *element = offered;
  return kResultSuccess;
}

int CClientUpdateModuleSource::DownloadClientUpdateModule(CWorkerObserver* parent, bool* found,
                                                          CUpdateInfoElement* element) {
  if (!found || !element) return kResultMissingArgument;
  bool chosen = false;
  bool cached = false;
  CUpdateInfoElement module;
  *found = false;
  if (const int result = FindClientUpdateModule(parent, &chosen, &module, &cached)) return result;
  if (!chosen) return kResultSuccess;
  if (cached) {
    if (const int result = CheckAndExtract(module.GetPath(), module.GetId())) return result;
    *found = true;
    *element = module;
    return kResultSuccess;
  }

  CInquiryResult inquiry;
  LogInfo(L"[DownloadClientUpdateModule]Check inquiry.");
  std::wstring package;
  CHttpAccessor accessor;
  // Holds the accessor, the package path and the module by reference, so a runner has to finish
  // the call before it returns.
  auto download = [&](CDownloadProgress* progress) {
    return DownloadSignedFile(&accessor, module.GetPath().c_str(), &package, getObserver(), progress,
                              module.GetSize());
  };
  int result = m_runner ? m_runner(download) : download(nullptr);
  if (result != kResultSuccess) return result;
  result = CheckAndExtract(package, module.GetId());
  if (result != kResultSuccess) return result;
  *found = true;
  *element = module;
  return kResultSuccess;
}
