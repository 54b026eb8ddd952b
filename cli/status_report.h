// What "veskactl status" reports, gathered once and then told as text, as
// JSON or as Prometheus metrics (cli/status_metrics.h), and the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QJsonObject>

#include "manager/app/health_state.h"
#include "common/self_update_refusal.h"
#include "manager/app/run_status_store.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/delivery_folder_status.h"

struct CFolderReport {
  int number = 0;  // 1 to 5, as "veskactl folders" numbers them
  std::wstring path;
  CDeliveryFolderState state;
  CRunRecord last;         // the last distribution into it
  CRunRecord lastSuccess;  // the last one that succeeded
  EStaleness stale = EStaleness::kUnknown;
  CFolderRing ring;  // its ring, the generation it holds, whether pinned
};

struct CStatusReport {
  std::int64_t now = 0;
  CMonitoringSettings settings;
  CRunRecord search;
  CRunRecord searchSuccess;
  CRunRecord distributeRun;  // the last veskactl distribute as a whole
  EStaleness searchStale = EStaleness::kUnknown;
  EStaleness stale = EStaleness::kUnknown;  // the worst of the search and every folder
  // The next check of the resident tool; only while the tool runs (it holds
  // the tool's machine-wide lock), else 0: a schedule nobody keeps is none.
  bool toolRunning = false;
  std::int64_t nextCheck = 0;
  std::vector<std::wstring> targets;
  std::wstring cache;
  CDeliveryFolderState cached;
  std::vector<std::wstring> cachedFolders;  // module folders in the local cache
  std::vector<CFolderReport> folders;
  bool downloadedKnown = false;
  std::uint64_t downloadedBytes = 0;
  // Deliveries halted (since when), rings in use, the next promotion.
  bool halted = false;
  std::int64_t haltedSince = 0;
  bool ringsInUse = false;
  int newestGeneration = 0;
  std::int64_t nextPromotion = 0;  // 0: none due
  std::string promotionText;
  // The self-update that Renewgate refused last, when there is one.
  bool refusedSelfUpdate = false;
  CSelfUpdateRefusal refusal;
  bool allMatch = true;

  // Reads the stores, the settings and every configured delivery folder.
  static CStatusReport Collect();

  // The exit code of "veskactl status"; the first that holds:
  //   41 no delivery folder is configured
  //   42 the last search failed
  //   44 stale past StaleCriticalDays
  //   43 stale past StaleWarningDays
  //    1 a delivery folder differs from the local cache
  //    0 otherwise
  int ExitCode() const;
  QJsonObject Json() const;
  std::string Text() const;
};

// The exit codes of "veskactl status" beside 0 and 1.
enum : int {
  kStatusNoDeliveryFolder = 41,
  kStatusLastSearchFailed = 42,
  kStatusStaleWarning = 43,
  kStatusStaleCritical = 44,
};
