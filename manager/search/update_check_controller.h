// CUpdateCheckController: the rules of an update check, without any window.
// It keeps the check state (searching, main dialog open, session connected),
// decides whether a background search may start, when the next check is due
// and whether the cached update information is still fresh, empties the
// download folders, chooses between the self-update, the cache and a search
// before the main dialog, and keeps the books after a search. The tool's main
// window owns one and adds the timer, the tray icon, the dialogs and the
// messages; a front end without windows can drive it the same way.
#pragma once

#include <cstdint>
#include <functional>

#include "common/base/result_codes.h"
#include "platform/win32.h"

class CUpdateInfoElement;
class CUpdateInfoManager;

// The three schedules of the next check.
enum class CheckScheduleKind : int {
  kFirst = 0,    // FirstUpdateCheckInterval after start
  kRegular = 1,  // UpdateCheckInterval after a search
  kRetry = 2,    // UpdateCheckRetryInterval after a failed or skipped search
};

class CUpdateCheckController {
 public:
  // cache: the cached update information the background search fills; not owned.
  explicit CUpdateCheckController(CUpdateInfoManager& cache) : m_cache(cache) {}
  virtual ~CUpdateCheckController() = default;

  // State.
  void setMainDialogOpened(BOOL flag) { m_mainDialogOpened = flag; }
  BOOL isMainDialogOpened() const { return m_mainDialogOpened; }
  void setSearching(BOOL flag) { m_searching = flag; }
  BOOL isSearching() const { return m_searching; }
  void setSessionConnected(BOOL flag) { m_sessionConnected = flag; }
  BOOL isSessionConnected() const { return m_sessionConnected; }

  // Schedules and limits.
  // True when the stored next-check time has come (logs the time either way).
  virtual BOOL isPastEstimatedTime();
  // Stores now + the interval of kind as the next-check time and logs it.
  virtual void setNextEstimatedTime(CheckScheduleKind kind);
  // The check timer's period in milliseconds.
  virtual UINT getUpdateCheckElapse() const;
  // Seconds for which a search's result stays fresh.
  virtual DWORD getUpdateInfoLimit() const;
  // True while the cache's last search lies within getUpdateInfoLimit.
  virtual BOOL isUpdateInfoCacheAvailable() const;

  // A background search. The reason a search may not start now.
  enum class SearchStart { kStart, kSessionDisconnected, kMainDialogOpened, kAlreadySearching };
  // Decides and logs; a disconnected session also schedules a retry. On
  // kStart the caller marks the search running (setSearching) and starts it.
  virtual SearchStart beginBackgroundSearch();
  // What the tray shows after a check.
  struct TrayCounts {
    int updateModuleCount = 0;
    BOOL selfUpdateAvailable = FALSE;
  };
  // The search filled the cache: the next check is a regular one, the cache
  // is stamped fresh and the search ends. Returns the counts to show.
  virtual TrayCounts backgroundSearchSucceeded();
  // The search failed or was cancelled: the next check is a retry.
  virtual void backgroundSearchFailed();

  // Before the main dialog: the self-update's result decides what follows.
  struct MainDialogPlan {
    BOOL quit = FALSE;                  // the helper runs: the tool ends now
    BOOL showSelfUpdateFailed = FALSE;  // tell the administrator the update failed
    BOOL openMainDialog = FALSE;        // go on to the main dialog
    enum class Information { kCache, kSearch, kNone } information = Information::kNone;
  };
  virtual MainDialogPlan planMainDialog(int selfUpdateResult) const;
  // The check for a newer management tool before the main dialog. With fresh
  // cached information the cache's own module is run (4 without one);
  // otherwise run gets null and fetches the information itself. Returns
  // run's result (a SelfUpdateResult).
  using SelfUpdateRunner = std::function<int(const CUpdateInfoElement* element)>;
  virtual int updateSelf(const SelfUpdateRunner& run);
  // After the main dialog: the cache is emptied, the next check is regular.
  virtual TrayCounts mainDialogClosed();
  // Empties the all-users "Downloaded Files" and the per-user "Downloaded Infos" folders.
  virtual void emptyDownloadFolders();

 private:
  TrayCounts countsOfCache() const;

  CUpdateInfoManager& m_cache;
  BOOL m_mainDialogOpened = FALSE;
  BOOL m_searching = FALSE;
  BOOL m_sessionConnected = TRUE;
};
