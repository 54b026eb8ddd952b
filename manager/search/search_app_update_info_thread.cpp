#include "manager/search/search_app_update_info_thread.h"

#include <vector>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/updateinfo/url_type_map.h"
#include "manager/app/run_status_store.h"
#include "manager/app/worker_observer.h"
#include "manager/net/download_progress.h"
#include "manager/net/http_accessor.h"
#include "manager/search/update_info_prefetch.h"
#include "manager/updateinfo/key_table_record.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/fileutil.h"
#include "platform/http_client.h"
#include "platform/network_warm_up.h"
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
  // The trusted certificates are read while libcurl loads and connects.
  const platform::CNetworkWarmUp warmUp;
  // The key table and every key's file come over one connection.
  const platform::CConnectionReuse reuse;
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

  // Every key of the table in its order. An entry that cannot be copied ends
  // the search there with a failure of no code (after the keys before it).
  struct KeyEntry {
    CUpdateInfoKeyTableAppElement app;
    CUpdateInfoKeyTableKeyElement key;
  };
  std::vector<KeyEntry> keys;
  enum class Broken { No, AtApp, AtKey } broken = Broken::No;
  for (std::size_t a = 0; a < keyTable.GetAppCount() && broken == Broken::No; ++a) {
    CUpdateInfoKeyTableAppElement app;
    if (keyTable.GetAppAt(a, &app) != kResultSuccess) {
      broken = Broken::AtApp;
      break;
    }
    for (std::size_t k = 0; k < app.GetKeyCount(); ++k) {
      CUpdateInfoKeyTableKeyElement key;
      if (app.GetKeyAt(k, &key) != kResultSuccess) {
        broken = Broken::AtKey;
        break;
      }
      keys.push_back({app, std::move(key)});
    }
  }
  const auto total = static_cast<std::uint32_t>(keyTable.GetTotalKeyCount());

  // Each key's file is fetched while the one before it is parsed: the
  // download waits on the network, the parse on the processor. The fetches
  // stay one at a time.
  CUpdateInfoPrefetch ahead;
  std::wstring nextAddress;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    reportProgress(total, static_cast<std::uint32_t>(i));
    std::wstring path;
    if (ahead.IsStarted()) {
      result = ahead.Take(&path);
    } else {
      buildUpdateInfoUrl(keys[i].key, nextAddress);
      result = fetchUpdateInfoFile(nextAddress, &path);
    }
    if (result != kResultSuccess) return fail(result);
    if (i + 1 < keys.size() && isContinuing()) {
      // Two keys of the same name share a file: the second waits for the first.
      std::wstring address;
      buildUpdateInfoUrl(keys[i + 1].key, address);
      if (address != nextAddress) {
        nextAddress = address;
        ahead.Start([this, address](std::wstring* out) { return fetchUpdateInfoFile(address, out); });
      }
    }
    // A file that does not parse adds nothing; the manager logs why.
    manager->ParseUpdateInfoFile(path.c_str(), &keys[i].app, &keys[i].key, m_pUrlTypes);
    if (platform::FileExists(path)) platform::DeleteFileW(path);
    if (!isContinuing()) return kResultCancelled;
  }
  if (broken != Broken::No) {
    if (broken == Broken::AtKey) reportProgress(total, static_cast<std::uint32_t>(keys.size()));
    fail(kResultSuccess);
    return kResultSuccess;
  }
  if (!isContinuing()) return kResultCancelled;
  manager->ConsolidateProductNames();
  manager->RemoveDuplicates();
  reportProgress(1, 1);
  CRunStatusStore().RecordSearch(kResultSuccess);
  if (CWorkerObserver* o = getObserver()) o->onDone();
  return kResultSuccess;
}

int CSearchAppUpdateInfoThread::fetchUpdateInfoFile(const std::wstring& address, std::wstring* outPath) {
  if (!outPath) return kResultMissingArgument;
  if (!IsInternetConnected()) return kResultNotConnected;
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
