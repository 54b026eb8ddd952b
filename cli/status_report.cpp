/*
 * Gathers the state of searches, distributions, the local cache and the delivery folders into one
 * value, then tells it as text, as JSON and as an exit code. Collect does the reading; Text, Json
 * and ExitCode are const and work from the stored fields, so they agree with each other and can be
 * called in any order. The helpers turn times, records, id lists and staleness into words or JSON
 * values, with a fixed answer for what is not known.
 */
#include "cli/status_report.h"

#include <algorithm>
#include <ctime>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>

#include "cli/cli_common.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "common/self_update_refusal.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/app/schedule_manager.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/generation_delivery.h"
#include "manager/distribution/module_folder_pruner.h"
#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/sync.h"

using namespace cli;

namespace {

// A time of 0 or below means that nothing was recorded and becomes null. 86400 gives
// "1970-01-02T00:00:00Z"; the UTC time spec makes Qt add the Z.
QJsonValue IsoTime(std::int64_t time) {
  if (time <= 0) return QJsonValue::Null;
  return QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODate);
}

// Follows the rule of IsoTime, with "never" for 0 or below. UTC stands in single quotes in the
// format so that Qt copies it as literal text.
std::string PlainTime(std::int64_t time) {
  if (time <= 0) return "never";
  return QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss 'UTC'").toStdString();
}

// An absent record becomes null as a whole, so a reader of the JSON cannot take default fields for
// a real run.
QJsonValue RecordJson(const CRunRecord& r) {
  if (!r.present) return QJsonValue::Null;
  return QJsonObject{{"time", IsoTime(r.time)}, {"result", r.result}, {"resultText", ResultCodeText(r.result)}};
}

std::string RecordText(const CRunRecord& r) {
  if (!r.present) return "none";
  return PlainTime(r.time) + ", " + ResultCodeText(r.result) + " (" + std::to_string(r.result) + ")";
}

// Ids are written as strings: many readers hold a JSON number as a double, and two different
// 64-bit ids above 2^53 could become the same number.
QJsonArray IdArray(const std::vector<std::uint64_t>& ids) {
  QJsonArray out;
  for (std::uint64_t id : ids) out.append(QString::fromStdWString(FormatIdLower(id)));
  return out;
}

std::string IdList(const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::uint64_t id : ids) out += (out.empty() ? "" : " ") + U8(FormatIdLower(id));
  return out.empty() ? "-" : out;
}

// The module folders present in the local cache.
std::vector<std::wstring> ModuleFolders(const std::wstring& folder) {
  std::vector<std::wstring> out;
  platform::CDeliveryFolder opened;
  if (opened.Open(folder) != ERROR_SUCCESS) return out;
  for (const std::wstring& name : opened.List()) {
    // The name is tested first, so Stat runs only for entries named like modules; the kind test
    // then drops a plain file that bears such a name.
    if (CModuleFolderPruner::IsModuleFolderName(name) && opened.Stat(name).kind == platform::CEntryStat::kFolder)
      out.push_back(name);
  }
  // Sorted so that the JSON does not depend on the order in which the folder lists its entries.
  std::sort(out.begin(), out.end());
  return out;
}

// "stale: warning (last success 2026-01-01 00:00:00 UTC, warning after 3 days)".
std::string StaleText(EStaleness stale, const CRunRecord& success, const CMonitoringSettings& s) {
  if (stale == EStaleness::kUnknown) return "unknown (no success recorded)";
  const std::string since = "last success " + PlainTime(success.time);
  if (stale == EStaleness::kFresh) return std::string("fresh (") + since + ")";
  // Only warning and critical get this far, and each names its own limit: with limits of 3 and 7
  // days, a critical state says "after 7 days" and a warning "after 3 days".
  const DWORD days = stale == EStaleness::kCritical ? s.staleCriticalDays : s.staleWarningDays;
  return std::string("stale, ") + StalenessName(stale) + " (" + since + ", " + StalenessName(stale) + " after " +
         std::to_string(days) + " days)";
}

// The self-update that the updater refused last (null / "none"): the tool
// does not offer it again until the update information changes.
QJsonValue RefusedSelfUpdateJson(const CSelfUpdateRefusal* r) {
  if (!r) return QJsonValue::Null;
  // why is null for a reason that SelfUpdateRefusalText has no words for. The exit code is still
  // given, so such a refusal can be told from none at all, which is null as a whole.
  const wchar_t* why = SelfUpdateRefusalText(r->reason);
  return QJsonObject{{"id", QString::fromStdWString(r->idText)},
                     {"time", QString::fromStdWString(r->time)},
                     {"exitCode", static_cast<qint64>(r->reason)},
                     {"reason", why ? QString::fromStdWString(why) : QJsonValue(QJsonValue::Null)}};
}

std::string RefusedSelfUpdateText(const CSelfUpdateRefusal* r) {
  if (!r) return "none";
  const wchar_t* why = SelfUpdateRefusalText(r->reason);
  return U8(r->idText) + " at " + U8(r->time) + ": " + (why ? U8(why) : std::string("refused")) + " (exit code " +
         std::to_string(r->reason) + "); not offered again until the update information changes";
}

std::string FolderStateText(const CDeliveryFolderState& s) {
  // Names the first condition that fails, from the outside in: a folder that cannot be reached is
  // not called a folder without a table.
  return !s.reachable      ? "not reachable"
         : !s.tablePresent ? "no DistributionInfo.tbl"
         : !s.tableReads   ? "DistributionInfo.tbl does not read"
         : s.matchesCache  ? "matches the local cache"
                           : "differs from the local cache";
}

}  // namespace

// The order matters: now and settings come first because each StalenessOf call uses them, and
// r.cache is filled before CDeliveryFolderStatus is built from it. Using one now for all
// comparisons keeps a limit from being crossed halfway through the report.
CStatusReport CStatusReport::Collect() {
  CStatusReport r;
  r.now = static_cast<std::int64_t>(std::time(nullptr));
  r.settings = CMonitoringSettings::Read();
  const CRunStatusStore store;
  r.search = store.LastSearch();
  r.searchSuccess = store.LastSearchSuccess();
  r.distributeRun = store.LastDistributeRun();
  r.searchStale = StalenessOf(r.searchSuccess, r.now, r.settings);
  // The overall level starts as the search's, and WorseStaleness folds in each folder below, so
  // one stale folder is enough to mark the whole supply.
  r.stale = r.searchStale;
  r.toolRunning = platform::NamedMutexIsHeld(kManagerLockName);
  if (r.toolRunning) r.nextCheck = CCheckUpdateScheduleManager().GetTime();
  r.targets = TargetKeys();
  CDistributionTargetManager folderList;
  folderList.loadTargets(nullptr);
  GetLocalCacheDirectory(r.cache);
  const CDeliveryFolderStatus status(r.cache);
  // The cache is inspected against itself, so mismatched means something else here than for a
  // folder: modules that are missing, which is how Text and Json label them.
  r.cached = status.Inspect(r.cache);
  r.cachedFolders = ModuleFolders(r.cache);
  const std::vector<std::wstring> folders = folderList.targets();
  const CDeliveryRings rings;
  r.halted = rings.IsHalted(&r.haltedSince);
  r.ringsInUse = rings.AnyPilot(folders);
  r.newestGeneration = rings.NewestGeneration();
  // The promotion plan is made only while a folder is pilot; otherwise promotionText stays empty
  // and Text leaves its line out.
  if (r.ringsInUse) {
    const CPromotionPlan plan = CGenerationDelivery(folders, r.cache).PlanPromotion();
    // A promotion is announced only when nothing holds it up and some broad folder is waiting for
    // it. Otherwise nextPromotion stays 0, which Json gives as null, and the text names the cause
    // when the plan has one.
    if (plan.waitingFor.empty() && !plan.broad.empty()) {
      r.nextPromotion = plan.due;
      r.promotionText = "next promotion: generation " + std::to_string(plan.generation) + " at " + PlainTime(plan.due);
      for (const std::wstring& f : plan.broad) r.promotionText += "\n  waiting: " + U8(f);
    } else {
      r.promotionText = "next promotion: none" + (plan.waitingFor.empty() ? "" : " (" + U8(plan.waitingFor) + ")");
    }
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    CFolderReport f;
    f.number = static_cast<int>(i + 1);
    f.path = folders[i];
    f.state = status.Inspect(folders[i]);
    f.last = store.LastDelivery(folders[i]);
    f.lastSuccess = store.LastDeliverySuccess(folders[i]);
    f.stale = StalenessOf(f.lastSuccess, r.now, r.settings);
    r.stale = WorseStaleness(r.stale, f.stale);
    f.ring = rings.Folder(folders[i]);
    // Starts true, and one folder that differs turns it false for good. With no folders it stays
    // true, but ExitCode asks for an empty list before it looks at allMatch.
    r.allMatch = r.allMatch && f.state.matchesCache;
    r.folders.push_back(std::move(f));
  }
  r.downloadedKnown = store.DownloadedBytes(&r.downloadedBytes);
  r.refusedSelfUpdate = CSelfUpdateRefusal::Read(&r.refusal);
  return r;
}

int CStatusReport::ExitCode() const {
  if (folders.empty()) return kStatusNoDeliveryFolder;
  // A search that was never recorded is not a failed one, so present is asked before result.
  if (search.present && search.result != kResultSuccess) return kStatusLastSearchFailed;
  if (stale == EStaleness::kCritical) return kStatusStaleCritical;
  if (stale == EStaleness::kWarning) return kStatusStaleWarning;
  // Reached for fresh and for unknown staleness alike; from here only the comparison with the
  // cache decides.
  return allMatch ? kResultSuccess : kResultFailed;
}

QJsonObject CStatusReport::Json() const {
  QJsonArray folderArray;
  for (const CFolderReport& f : folders) {
    folderArray.append(QJsonObject{{"number", f.number},
                                   {"path", QString::fromStdWString(f.path)},
                                   {"reachable", f.state.reachable},
                                   {"tablePresent", f.state.tablePresent},
                                   {"tableReads", f.state.tableReads},
                                   {"modules", IdArray(f.state.modules)},
                                   {"mismatchedModules", IdArray(f.state.mismatched)},
                                   {"matchesCache", f.state.matchesCache},
                                   {"lastDistribution", RecordJson(f.last)},
                                   {"lastSuccess", RecordJson(f.lastSuccess)},
                                   {"stale", StalenessName(f.stale)},
                                   {"ring", f.ring.pilot ? "pilot" : "broad"},
                                   {"generation", f.ring.generation > 0 ? QJsonValue(f.ring.generation) : QJsonValue::Null},
                                   {"pinned", f.ring.pinned},
                                   {"since", f.ring.generation > 0 ? IsoTime(f.ring.since) : QJsonValue::Null}});
  }
  QJsonArray targetArray, cacheFolders;
  for (const std::wstring& t : targets) targetArray.append(QString::fromStdWString(t));
  for (const std::wstring& f : cachedFolders) cacheFolders.append(QString::fromStdWString(f));
  // The day limits are cast to int because QJsonValue takes no unsigned type and the call would be
  // ambiguous. downloadedBytes goes through double, which holds whole numbers exactly up to 2^53.
  return QJsonObject{
      {"formatVersion", 1},
      {"lastSearch", RecordJson(search)},
      {"lastSearchSuccess", RecordJson(searchSuccess)},
      {"lastDistributeRun", RecordJson(distributeRun)},
      {"nextCheck", IsoTime(nextCheck)},
      {"toolRunning", toolRunning},
      {"targets", targetArray},
      {"cache",
       QJsonObject{{"path", QString::fromStdWString(cache)},
                   {"tablePresent", cached.tablePresent},
                   {"tableReads", cached.tableReads},
                   {"modules", IdArray(cached.modules)},
                   {"missingModules", IdArray(cached.mismatched)},
                   {"moduleFolders", cacheFolders}}},
      {"folders", folderArray},
      {"refusedSelfUpdate", RefusedSelfUpdateJson(refusedSelfUpdate ? &refusal : nullptr)},
      {"allMatch", allMatch},
      {"halted", halted},
      {"newestGeneration", newestGeneration > 0 ? QJsonValue(newestGeneration) : QJsonValue::Null},
      {"nextPromotion", nextPromotion > 0 ? IsoTime(nextPromotion) : QJsonValue::Null},
      {"stale",
       QJsonObject{{"level", StalenessName(stale)},
                   {"search", StalenessName(searchStale)},
                   {"warningDays", static_cast<int>(settings.staleWarningDays)},
                   {"criticalDays", static_cast<int>(settings.staleCriticalDays)}}},
      {"downloadedBytes", downloadedKnown ? QJsonValue(static_cast<double>(downloadedBytes)) : QJsonValue::Null},
      {"exitCode", ExitCode()}};
}

std::string CStatusReport::Text() const {
  std::string out;
  std::string targetText;
  for (const std::wstring& t : targets) targetText += (targetText.empty() ? "" : " ") + U8(t);
  out += "last search: " + RecordText(search) + "\n";
  out += "  " + StaleText(searchStale, searchSuccess, settings) + "\n";
  out += "last distribute run: " + RecordText(distributeRun) + "\n";
  // nextCheck is 0 while the tool is not running, and PlainTime would print that as "never"; the
  // reason is given instead.
  out += "next check: " + (toolRunning ? PlainTime(nextCheck) : std::string("none (the resident tool is not running)")) +
         "\n";
  out += "targets: " + (targetText.empty() ? std::string("-") : targetText) + "\n";
  out += "local cache " + U8(cache) + ": " +
         (!cached.tablePresent ? "no DistributionInfo.tbl"
          : !cached.tableReads ? "DistributionInfo.tbl does not read"
                               : "DistributionInfo.tbl") +
         "\n";
  if (cached.tableReads) out += "  modules: " + IdList(cached.modules) + "\n";
  if (!cached.mismatched.empty()) out += "  missing: " + IdList(cached.mismatched) + "\n";
  for (const CFolderReport& f : folders) {
    out += "folder " + std::to_string(f.number) + " " + U8(f.path) + ": " + FolderStateText(f.state) + "\n";
    if (f.state.tableReads) out += "  modules: " + IdList(f.state.modules) + "\n";
    if (!f.state.mismatched.empty()) out += "  not as in the local cache: " + IdList(f.state.mismatched) + "\n";
    out += "  last distribution: " + RecordText(f.last) + "\n";
    out += "  " + StaleText(f.stale, f.lastSuccess, settings) + "\n";
    // Also shown for a pinned folder when no folder is pilot, because a pin keeps runs and
    // promotions away from the folder whatever the rings are.
    if (ringsInUse || f.ring.pinned)
      out += std::string("  ring: ") + (f.ring.pilot ? "pilot" : "broad") + ", generation " +
             (f.ring.generation > 0 ? std::to_string(f.ring.generation) + " since " + PlainTime(f.ring.since) : "none") +
             (f.ring.pinned ? ", pinned" : "") + "\n";
  }
  if (folders.empty()) out += "no delivery folder is configured\n";
  if (halted) out += "deliveries halted since " + PlainTime(haltedSince) + "\n";
  if (ringsInUse) out += promotionText + "\n";
  out += "refused self-update: " + RefusedSelfUpdateText(refusedSelfUpdate ? &refusal : nullptr) + "\n";
  // Fresh and unknown are printed by name alone; the prefix is for the two levels that count as
  // stale in ExitCode.
  const bool isStale = stale == EStaleness::kWarning || stale == EStaleness::kCritical;
  out += std::string("overall: ") + (isStale ? "stale, " : "") + StalenessName(stale) + "\n";
  return out;
}
