/*
 * Decides when an update check is due, whether a search may start and what comes before the main
 * dialog, using three state flags, the settings and the cached update information. A search runs
 * between beginBackgroundSearch and either backgroundSearchSucceeded or backgroundSearchFailed,
 * which clear the searching flag and store the next check time; while the flag stays set, further
 * searches are turned away. updateSelf gives the result that planMainDialog turns into a plan. The
 * next check time lives outside the object, behind a schedule manager made anew for each use.
 */
#include "manager/search/update_check_controller.h"


#include <ctime>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "manager/app/schedule_manager.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/fileutil.h"
#include "platform/local_time.h"

namespace {

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

UINT CUpdateCheckController::getUpdateCheckElapse() const { return ReadDwordSetting(kUpdateCheckElapse) * 1000; }

DWORD CUpdateCheckController::getUpdateInfoLimit() const { return ReadDwordSetting(kUpdateInfoLimit); }

BOOL CUpdateCheckController::isUpdateInfoCacheAvailable() const {
  // The limit itself still counts as fresh: with a search at 1000 and a limit of 600 the cache
  // holds through 1600 and is stale at 1601. The sum is made in 64 bits, so a large limit does not
  // wrap.
  return (m_cache.GetSearchTime() + static_cast<std::int64_t>(getUpdateInfoLimit()) >= Now()) ? TRUE : FALSE;
}

BOOL CUpdateCheckController::isPastEstimatedTime() {
  CCheckUpdateScheduleManager schedule;
  const int compared = schedule.Compare();
  const LocalTimeFields t = ToLocalTimeFields(schedule.GetTime());
  // Only a negative result means the time is still ahead; an exact match counts as due.
  if (compared < 0) {
    LogInfo(L"[isPastEstimatedTime]Next Check is %4d/%2d/%2d %2d:%2d:%2d. It should not be check update modules.",
            t.year, t.month, t.day, t.hour, t.minute, t.second);
    return FALSE;
  }
  LogInfo(L"[isPastEstimatedTime]Next Check is %4d/%2d/%2d %2d:%2d:%2d. It should be check update modules.", t.year,
          t.month, t.day, t.hour, t.minute, t.second);
  return TRUE;
}

void CUpdateCheckController::setNextEstimatedTime(CheckScheduleKind kind) {
  DWORD seconds = 0;
  switch (kind) {
    case CheckScheduleKind::kFirst: seconds = ReadDwordSetting(kFirstUpdateCheckInterval); break;
    case CheckScheduleKind::kRegular: seconds = ReadDwordSetting(kUpdateCheckInterval); break;
    case CheckScheduleKind::kRetry: seconds = ReadDwordSetting(kUpdateCheckRetryInterval); break;
  }
  CCheckUpdateScheduleManager schedule;
  const std::int64_t next = Now() + seconds;
  schedule.SetTime(&next);
  const LocalTimeFields t = ToLocalTimeFields(schedule.GetTime());
  LogInfo(L"[setNextEstimatedTime]Next Check is %2d/%2d/%2d %2d:%2d:%2d", t.year, t.month, t.day, t.hour, t.minute,
          t.second);
}

CUpdateCheckController::SearchStart CUpdateCheckController::beginBackgroundSearch() {
  // The order decides which reason is reported when several hold. Only the disconnected session
  // stores a new check time; the other two leave the schedule as it is.
  if (!isSessionConnected()) {
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Session is disconnect. Process is skipped.");
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]End.");
    setNextEstimatedTime(CheckScheduleKind::kRetry);
    return SearchStart::kSessionDisconnected;
  }
  if (isMainDialogOpened()) {
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Main Dialog is opened.Process is skipped.");
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]End.");
    return SearchStart::kMainDialogOpened;
  }
  if (isSearching()) {
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]Already searching Update info..Process is skipped.");
    LogInfo(L"[CKOVAManagerMainWindow::processSearchUpdateInfo]End.");
    return SearchStart::kAlreadySearching;
  }
  return SearchStart::kStart;
}

CUpdateCheckController::TrayCounts CUpdateCheckController::countsOfCache() const {
  TrayCounts counts;
  counts.selfUpdateAvailable = m_cache.HasSelfUpdate(true) ? TRUE : FALSE;
  counts.updateModuleCount = static_cast<int>(m_cache.CountUndelivered());
  return counts;
}

CUpdateCheckController::TrayCounts CUpdateCheckController::backgroundSearchSucceeded() {
  const TrayCounts counts = countsOfCache();
  setNextEstimatedTime(CheckScheduleKind::kRegular);
  m_cache.SetSearchTime(Now());
  setSearching(FALSE);
  return counts;
}

// The cache gets no new search time here, so a failure does not make old information count as
// fresh.
void CUpdateCheckController::backgroundSearchFailed() {
  setSearching(FALSE);
  setNextEstimatedTime(CheckScheduleKind::kRetry);
}

int CUpdateCheckController::updateSelf(const SelfUpdateRunner& run) {
  if (isUpdateInfoCacheAvailable()) {
    LogInfo(L"[CKOVAManagerMainWindow::updateSelf] cache is available.");
    // A fresh cache settles the question alone: without a module in it, run is not called.
    if (!m_cache.HasSelfUpdate(true)) {
      LogInfo(L"[CKOVAManagerMainWindow::updateSelf] There is not self update module.");
      return kSelfUpdateNotAvailable;
    }
    const CUpdateInfoElement* found = m_cache.FindSelfUpdateElement();
    if (!found) {
      LogInfo(L"[CKOVAManagerMainWindow::updateSelf] There is not self update module????????????????.");
      return kSelfUpdateNotAvailable;
    }
    // run gets a pointer to this copy, so changes to the cache while it works cannot leave the
    // pointer dangling; it is valid only during the call.
    const CUpdateInfoElement element = *found;
    return run ? run(&element) : kSelfUpdateNothingDone;
  }
  LogInfo(L"[CKOVAManagerMainWindow::updateSelf] cache is not available.");
  return run ? run(nullptr) : kSelfUpdateNothingDone;
}

CUpdateCheckController::MainDialogPlan CUpdateCheckController::planMainDialog(int selfUpdateResult) const {
  MainDialogPlan plan;
  switch (selfUpdateResult) {
    case kSelfUpdateNothingDone:
      // The plan stays all FALSE: no quit and no main dialog either.
      return plan;
    case kSelfUpdateHelperStarted:
      plan.quit = TRUE;
      return plan;
    case kSelfUpdateFailed:
      plan.showSelfUpdateFailed = TRUE;
      break;
    default:
      break;
  }
  plan.openMainDialog = TRUE;
  // Freshness is asked first, so the cache is used even after an address, proxy or file error.
  // With a stale cache, kSelfUpdateFailed gives the failure message, the main dialog and a search.
  if (isUpdateInfoCacheAvailable()) {
    plan.information = MainDialogPlan::Information::kCache;
  } else if (selfUpdateResult == kSelfUpdateNoAddressOrProxy || selfUpdateResult == kSelfUpdateFileError) {
    plan.information = MainDialogPlan::Information::kNone;
  } else {
    plan.information = MainDialogPlan::Information::kSearch;
  }
  return plan;
}

CUpdateCheckController::TrayCounts CUpdateCheckController::mainDialogClosed() {
  m_cache.Clear();
  const TrayCounts counts = countsOfCache();
  setNextEstimatedTime(CheckScheduleKind::kRegular);
  setMainDialogOpened(FALSE);
  return counts;
}

void CUpdateCheckController::emptyDownloadFolders() {
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return;
  std::wstring common, infos;
  // Each folder is looked up in its own try block, so a failure with one still lets the other be
  // emptied; the cleared path then skips EmptyFolder.
  try {
    app->GetCommonDownloadedFilesDirectory(common);
  } catch (...) {
    common.clear();
  }
  try {
    app->GetDownloadedInfosDirectory(infos);
  } catch (...) {
    infos.clear();
  }
  if (!common.empty()) platform::EmptyFolder(common);
  if (!infos.empty()) platform::EmptyFolder(infos);
}
