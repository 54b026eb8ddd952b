/*
 * Runs one search for update information on a worker thread. It fetches the key table, then for
 * each key of each application downloads a file, lets the manager parse it into its elements and
 * deletes the file. Result codes travel up through the helper methods, and the first failed
 * download ends the search. The owner window hears of progress, errors and completion through
 * posted messages.
 */
#include "manager/distribution/search_app_update_info_thread.h"

#include "manager/app/kova_app.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/http_accessor.h"
#include "manager/net/url_type_map.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

CSearchAppUpdateInfoThread::CSearchAppUpdateInfoThread() = default;

// Stopped here, while the members and the runJob override that the worker uses still exist.
CSearchAppUpdateInfoThread::~CSearchAppUpdateInfoThread() { stop(); }

void CSearchAppUpdateInfoThread::runJob() { searchUpdateInfo(); }

void CSearchAppUpdateInfoThread::post(UINT message, WPARAM wParam, LPARAM lParam) {
  // Posting keeps the worker from waiting on the window; without a live owner the message is
  // dropped.
  const HWND owner = getOwnerWindow();
  if (owner && IsWindow(owner)) PostMessageW(owner, message, wParam, lParam);
}

int CSearchAppUpdateInfoThread::searchUpdateInfo() {
  CUpdateInfoKeyTableManager keyTable;
  int result = keyTable.DownloadDefault(getOwnerWindow());
  if (result != 0) {
    post(WM_KOVAMANAGER_POSTERROR, static_cast<WPARAM>(result), 0);
    return result;
  }
  CUpdateInfoManager* manager = m_pUpdateInfoManager;
  if (!manager) return 2;
  // Cleared only once the key table has arrived, so a failure before this point leaves the earlier
  // elements in place.
  manager->Clear();

  const CURLTypeMap urlTypes;  // the host settings in force for this search
  m_pUrlTypes = &urlTypes;
  // m_pUrlTypes points to a local object, so this guard sets it back to null on each way out of
  // the method. Being declared after urlTypes, it is destroyed before it.
  struct ResetUrlTypes {
    const CURLTypeMap*& p;
    ~ResetUrlTypes() { p = nullptr; }
  } resetUrlTypes{m_pUrlTypes};

  const std::size_t appCount = keyTable.GetAppCount();
  std::size_t processed = 0;
  for (std::size_t a = 0; a < appCount; ++a) {
    CUpdateInfoKeyTableAppElement app;
    if (keyTable.GetAppAt(a, &app) != 0) {
      post(WM_KOVAMANAGER_POSTERROR, 0, 0);
      return 0;
    }
    const std::size_t keyCount = app.GetKeyCount();
    for (std::size_t k = 0; k < keyCount; ++k) {
      // Posted before the key is worked on, with the total first and the finished count second:
      // five keys give (5,0) to (5,4), and the closing (1,1) stands for full.
      post(WM_KOVAMANAGER_SEARCHPROGRESS, static_cast<WPARAM>(keyTable.GetTotalKeyCount()),
           static_cast<LPARAM>(processed));
      CUpdateInfoKeyTableKeyElement key;
      if (app.GetKeyAt(k, &key) != 0) {
        post(WM_KOVAMANAGER_POSTERROR, 0, 0);
        return 0;
      }
      result = processUpdateInfoKey(app, key, manager);
      if (result != 0) {
        post(WM_KOVAMANAGER_POSTERROR, static_cast<WPARAM>(result), 0);
        return result;
      }
      // A stop takes effect between keys. The manager then keeps what was parsed so far, without
      // the two closing steps, and no IDOK is posted.
      if (!isContinuing()) return 34;
      ++processed;
    }
    if (!isContinuing()) return 34;
  }
  manager->ConsolidateProductNames();
  manager->RemoveDuplicates();
  post(WM_KOVAMANAGER_SEARCHPROGRESS, 1, 1);
  post(WM_COMMAND, IDOK, 0);
  return 0;
}

int CSearchAppUpdateInfoThread::processUpdateInfoKey(const CUpdateInfoKeyTableAppElement& app,
                                                     const CUpdateInfoKeyTableKeyElement& key,
                                                     CUpdateInfoManager* manager) {
  if (!manager) return 2;
  // Asked again for each key, so a connection lost midway ends the search.
  if (!IsInternetConnected()) return 3;
  return downloadAndParseUpdateInfo(app, key, manager);
}

int CSearchAppUpdateInfoThread::downloadAndParseUpdateInfo(const CUpdateInfoKeyTableAppElement& app,
                                                           const CUpdateInfoKeyTableKeyElement& key,
                                                           CUpdateInfoManager* manager) {
  if (!manager) return 2;
  std::wstring path;
  const int result = downloadUpdateInfoFile(key, &path);
  if (result != 0) return result;
  // A file that does not parse adds nothing; the manager logs why.
  manager->ParseUpdateInfoFile(path.c_str(), &app, &key, m_pUrlTypes);
  if (platform::FileExists(path)) platform::DeleteFileW(path);
  return 0;
}

int CSearchAppUpdateInfoThread::downloadUpdateInfoFile(const CUpdateInfoKeyTableKeyElement& key,
                                                       std::wstring* outPath) {
  if (!outPath) return 2;
  if (!IsInternetConnected()) return 3;
  std::wstring address;
  buildUpdateInfoUrl(key, address);
  if (address.empty()) return 5;
  CHttpAccessor accessor;
  const int result = DownloadUpdateInfoCab(&accessor, address.c_str(), getOwnerWindow(), outPath);
  if (result != 0) return result;
  return 0;
}

std::wstring CSearchAppUpdateInfoThread::buildUpdateInfoUrl(const CUpdateInfoKeyTableKeyElement& key,
                                                            std::wstring& out) {
  const std::wstring name = platform::Format(L"nr_%s", key.GetKey());
  // During a search the keys share one table and so the same host settings; outside a search a
  // table is built for this call alone.
  if (m_pUrlTypes) {
    out = m_pUrlTypes->FormatUrl(CURLTypeMap::kNrUpdateInfo, name.c_str());
  } else {
    out = CURLTypeMap().FormatUrl(CURLTypeMap::kNrUpdateInfo, name.c_str());
  }
  return out;
}
