#include "manager/search/search_app_update_info_thread.h"

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/updateinfo/url_type_map.h"
#include "manager/app/run_status_store.h"
#include "manager/app/worker_observer.h"
#include "manager/net/download_progress.h"
#include "manager/net/http_accessor.h"
#include "manager/updateinfo/key_table_record.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

CSearchAppUpdateInfoThread::CSearchAppUpdateInfoThread() = default;

CSearchAppUpdateInfoThread::~CSearchAppUpdateInfoThread() { stop(); }

void CSearchAppUpdateInfoThread::runJob() { searchUpdateInfo(); }

void CSearchAppUpdateInfoThread::abortJob() { m_downloads.Stop(); }

void CSearchAppUpdateInfoThread::reportProgress(std::uint32_t total, std::uint32_t processed) {
  if (CWorkerObserver* o = getObserver()) o->onSearchProgress(total, processed);
}

int CSearchAppUpdateInfoThread::fail(int result) {
  // A search that was cancelled reports nothing: its owner asked for the end.
  if (result == kResultCancelled) return result;
  CRunStatusStore().RecordSearch(result);
  if (CWorkerObserver* o = getObserver()) o->onFailed(result);
  return result;
}

int CSearchAppUpdateInfoThread::searchUpdateInfo() {
  // The host settings are read once, as the search starts: the key table and
  // every key's file of one search come from the same gateway.
  const CURLTypeMap urlTypes;
  m_pUrlTypes = &urlTypes;
  struct ResetUrlTypes {
    const CURLTypeMap*& p;
    ~ResetUrlTypes() { p = nullptr; }
  } resetUrlTypes{m_pUrlTypes};

  CUpdateInfoKeyTableManager keyTable;
  int result = m_downloads.Run([&](CDownloadProgress* progress) {
    return keyTable.Download(getObserver(), urlTypes.GetKeyTableUrl(), progress);
  });
  if (result != kResultSuccess) return fail(result);
  RecordKeyTable(keyTable);
  CUpdateInfoManager* manager = m_pUpdateInfoManager;
  if (!manager) return kResultMissingArgument;
  manager->Clear();

  const std::size_t appCount = keyTable.GetAppCount();
  std::size_t processed = 0;
  for (std::size_t a = 0; a < appCount; ++a) {
    CUpdateInfoKeyTableAppElement app;
    if (keyTable.GetAppAt(a, &app) != kResultSuccess) {
      // An entry that cannot be copied ends the search with a failure of no code.
      fail(kResultSuccess);
      return kResultSuccess;
    }
    const std::size_t keyCount = app.GetKeyCount();
    for (std::size_t k = 0; k < keyCount; ++k) {
      reportProgress(static_cast<std::uint32_t>(keyTable.GetTotalKeyCount()), static_cast<std::uint32_t>(processed));
      CUpdateInfoKeyTableKeyElement key;
      if (app.GetKeyAt(k, &key) != kResultSuccess) {
        fail(kResultSuccess);
        return kResultSuccess;
      }
      result = processUpdateInfoKey(app, key, manager);
      if (result != kResultSuccess) return fail(result);
      if (!isContinuing()) return kResultCancelled;
      ++processed;
    }
    if (!isContinuing()) return kResultCancelled;
  }
  manager->ConsolidateProductNames();
  manager->RemoveDuplicates();
  reportProgress(1, 1);
  CRunStatusStore().RecordSearch(kResultSuccess);
  if (CWorkerObserver* o = getObserver()) o->onDone();
  return kResultSuccess;
}

int CSearchAppUpdateInfoThread::processUpdateInfoKey(const CUpdateInfoKeyTableAppElement& app,
                                                     const CUpdateInfoKeyTableKeyElement& key,
                                                     CUpdateInfoManager* manager) {
  if (!manager) return kResultMissingArgument;
  if (!IsInternetConnected()) return kResultNotConnected;
  return downloadAndParseUpdateInfo(app, key, manager);
}

int CSearchAppUpdateInfoThread::downloadAndParseUpdateInfo(const CUpdateInfoKeyTableAppElement& app,
                                                           const CUpdateInfoKeyTableKeyElement& key,
                                                           CUpdateInfoManager* manager) {
  if (!manager) return kResultMissingArgument;
  std::wstring path;
  const int result = downloadUpdateInfoFile(key, &path);
  if (result != kResultSuccess) return result;
  // A file that does not parse adds nothing; the manager logs why.
  manager->ParseUpdateInfoFile(path.c_str(), &app, &key, m_pUrlTypes);
  if (platform::FileExists(path)) platform::DeleteFileW(path);
  return kResultSuccess;
}

int CSearchAppUpdateInfoThread::downloadUpdateInfoFile(const CUpdateInfoKeyTableKeyElement& key,
                                                       std::wstring* outPath) {
  if (!outPath) return kResultMissingArgument;
  if (!IsInternetConnected()) return kResultNotConnected;
  std::wstring address;
  buildUpdateInfoUrl(key, address);
  if (address.empty()) return kResultNoAddress;
  CHttpAccessor accessor;
  return m_downloads.Run([&](CDownloadProgress* progress) {
    return DownloadUpdateInfoCab(&accessor, address.c_str(), getObserver(), outPath, progress);
  });
}

std::wstring CSearchAppUpdateInfoThread::buildUpdateInfoUrl(const CUpdateInfoKeyTableKeyElement& key,
                                                            std::wstring& out) {
  const std::wstring name = platform::Format(L"nr_%s", key.GetKey());
  if (m_pUrlTypes) {
    out = m_pUrlTypes->FormatUrl(CURLTypeMap::kNrUpdateInfo, name.c_str());
  } else {
    out = CURLTypeMap().FormatUrl(CURLTypeMap::kNrUpdateInfo, name.c_str());
  }
  return out;
}
