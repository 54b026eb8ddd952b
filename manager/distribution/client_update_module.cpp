#include "manager/distribution/client_update_module.h"

#include "manager/app/kova_app.h"
#include "manager/app/result_codes.h"
#include "manager/net/decompressor.h"
#include "manager/net/http_accessor.h"
#include "manager/net/signature_check.h"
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
  if (folder.empty()) return kResultFailed;
  CDecompressor decompressor;
  return decompressor.Decompress(package, folder);
}

}  // namespace

int CClientUpdateModuleSource::DownloadClientUpdateModule(CWorkerObserver* parent, bool* found,
                                                          CUpdateInfoElement* element) {
  if (!found || !element) return kResultMissingArgument;
  *found = false;
  setObserver(parent);
  std::wstring path;
  if (downloadUpdateInfo(TRUE, &path, FALSE) != kInfoDownloaded) return kResultFailed;
  CUpdateInfoManager manager;
  if (!parseUpdateInfo(path, manager)) return kResultInfoParseFailed;
  if (manager.GetCount() == 0) return kResultSuccess;

  CUpdateInfoElement offered = manager.GetAt(0);
  CUpdateInfoElement cached;
  if (manager.ReadCachedElement(kUpdateInfoKeyClient, kSelfRenewgateClientName, cached) &&
      cached.GetLastWriteTime() > offered.GetLastWriteTime()) {
    if (cached.GetPath().empty() || cached.GetIdText().empty()) return kResultInfoParseFailed;
    if (const int result = CheckAndExtract(cached.GetPath(), cached.GetId())) return result;
    *found = true;
    *element = cached;
    return kResultSuccess;
  }

  CInquiryResult inquiry;
  LogInfo(L"[DownloadClientUpdateModule]Check inquiry.");
  std::wstring package;
  CHttpAccessor accessor;
  auto download = [&](CDownloadProgress* progress) {
    return DownloadSignedFile(&accessor, offered.GetPath().c_str(), &package, getObserver(), progress,
                              offered.GetSize());
  };
  int result = m_runner ? m_runner(download) : download(nullptr);
  if (result != kResultSuccess) return result;
  result = CheckAndExtract(package, offered.GetId());
  if (result != kResultSuccess) return result;
  offered.SetKey(kUpdateInfoKeyClient);
  *found = true;
  *element = offered;
  return kResultSuccess;
}
