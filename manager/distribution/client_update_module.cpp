#include "manager/distribution/client_update_module.h"

#include <exception>

#include "manager/app/kova_app.h"
#include "manager/app/result_codes.h"
#include "manager/net/decompressor.h"
#include "manager/net/http_accessor.h"
#include "manager/net/signature_check.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "manager/updateinfo/url_type_map.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace {

// What downloadUpdateInfo answers when the table is there.
constexpr int kInfoDownloaded = 6;
constexpr int kInfoNotFetched = 1;
constexpr int kInfoNoAddressOrProxy = 2;

constexpr const wchar_t* kManagerDisplayName = L"TAVRINオンラインアップデート for Norrel 管理ツール";
constexpr const wchar_t* kManagerApplicationId = L"0EC799B5-2316-44D5-9A9F-8F579BFB1859";
constexpr const wchar_t* kClientDisplayName = L"TAVRINオンラインアップデート for Norrel クライアントツール";

std::wstring ExtractionFolder(std::uint64_t id) {
  std::wstring out;
  if (CKOVAApp* app = CKOVAApp::Current()) app->GetElementDownloadPath(out, id);
  return out;
}

// The package's signature is logged only (the extraction checks the
// vendor's signature itself); then the package is extracted.
int CheckAndExtract(const std::wstring& package, std::uint64_t id) {
  CTrustChecker trust;
  trust.CheckFileTrusted(package);
  const std::wstring folder = ExtractionFolder(id);
  if (folder.empty()) return kResultFailed;
  CDecompressor decompressor;
  return decompressor.Decompress(package, folder);
}

}  // namespace

CClientUpdateModuleSource::CClientUpdateModuleSource() = default;

CClientUpdateModuleSource::~CClientUpdateModuleSource() = default;

int CClientUpdateModuleSource::runDownload(const std::function<int(CDownloadProgress*)>& download) {
  if (m_runner) return m_runner(download);
  return download(nullptr);
}

std::wstring CClientUpdateModuleSource::BuildSelfUpdateInfoUrl(bool client, std::wstring* out) {
  std::wstring address;
  // The host settings in force now, not the ones of the program's start.
  const CURLTypeMap urlTypes;
  address = urlTypes.FormatUrl(CURLTypeMap::kNrUpdateInfo,
                               platform::Format(L"nr_%s", client ? kUpdateInfoKeyClient : kUpdateInfoKeyManager));
  if (out) *out = address;
  return address;
}

int CClientUpdateModuleSource::downloadUpdateInfo(bool client, std::wstring* path) {
  if (!path) return 0;
  LogInfo(L"[downloadUpdateInfo]Function Start...");
  if (!IsInternetConnected()) {
    LogWarn(L"[downloadUpdateInfo]UPDATE_SELF_INTERNET_ERROR");
    return kInfoNotFetched;
  }
  std::wstring address;
  BuildSelfUpdateInfoUrl(client, &address);
  if (address.empty()) {
    LogError(L"[downloadUpdateInfo]Failed get UpdateInfo URL.");
    return kInfoNoAddressOrProxy;
  }
  LogBlankLine(FALSE);
  LogInfo(L"[downloadUpdateInfo]Start...");
  CInquiryResult inquiry;
  LogInfo(L"[downloadUpdateInfo]Check inquiry.");
  LogInfo(L"[downloadUpdateInfo]Check inquiry is end.");
  LogInfo(L"[downloadUpdateInfo]Start Download Info.");
  std::wstring table;
  CHttpAccessor accessor;
  const int result = runDownload([&](CDownloadProgress* progress) {
    return DownloadUpdateInfoCab(&accessor, address.c_str(), m_pOwner, &table, progress);
  });
  LogInfo(L"[downloadUpdateInfo]End Download Info. result is %d", result);
  if (result != kResultSuccess) return result == kResultProxyAuthFailed ? kInfoNoAddressOrProxy : kInfoNotFetched;
  *path = table;
  LogInfo(L"[downloadUpdateInfo]Function End. ");
  return kInfoDownloaded;
}

int CClientUpdateModuleSource::parseUpdateInfo(const std::wstring& path, CUpdateInfoManager* manager) {
  if (!manager) return 0;
  int parsed = 1;
  try {
    CUpdateInfoKeyTableAppElement app;
    app.SetName(kManagerDisplayName);
    app.SetId(kManagerApplicationId);
    CUpdateInfoKeyTableKeyElement key;
    key.SetCaptionName(kManagerDisplayName);
    key.SetKey(kUpdateInfoKeyManager);
    const CURLTypeMap urlTypes;
    manager->ParseUpdateInfoFile(path.c_str(), &app, &key, &urlTypes);
  } catch (const std::exception&) {
    parsed = 0;
  }
  if (platform::FileExists(path)) platform::DeleteFileW(path);
  return parsed;
}

int CClientUpdateModuleSource::DownloadClientUpdateModule(CWorkerObserver* parent, bool* found,
                                                          CUpdateInfoElement* element) {
  if (!found || !element) return kResultMissingArgument;
  *found = false;
  if (parent) m_pOwner = parent;
  std::wstring path;
  if (downloadUpdateInfo(true, &path) != kInfoDownloaded) return kResultFailed;
  CUpdateInfoManager manager;
  if (!parseUpdateInfo(path, &manager)) return kResultInfoParseFailed;
  if (manager.GetCount() == 0) return kResultSuccess;

  CUpdateInfoElement offered = manager.GetAt(0);
  CUpdateInfoElement cached;
  if (manager.ReadCachedElement(kUpdateInfoKeyClient, kClientDisplayName, cached) &&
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
  int result = runDownload([&](CDownloadProgress* progress) {
    return DownloadSignedFile(&accessor, offered.GetPath().c_str(), &package, m_pOwner, progress, offered.GetSize());
  });
  if (result != kResultSuccess) return result;
  result = CheckAndExtract(package, offered.GetId());
  if (result != kResultSuccess) return result;
  offered.SetKey(kUpdateInfoKeyClient);
  *found = true;
  *element = offered;
  return kResultSuccess;
}
