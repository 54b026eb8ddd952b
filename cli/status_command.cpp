// veskactl status: where things stand, without a search.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "cli/cli_common.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/app/run_status_store.h"
#include "manager/app/schedule_manager.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/generation_delivery.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/module_folder_pruner.h"
#include "platform/fileutil.h"

using namespace cli;

const char kStatusHelp[] =
    "usage: veskactl status [--json]\n"
    "Where things stand, without a search: the last search and its result, the\n"
    "next scheduled check, the target products, the modules of the local cache\n"
    "and its DistributionInfo.tbl, and for each delivery folder whether it is\n"
    "reachable, its table, the modules it names, whether it matches the local\n"
    "cache (the same table, module folders with the same files and sizes; verify\n"
    "is the deep check) and the result of the last distribution into it.\n"
    "Exit code: 0 when every delivery folder matches the local cache, else 1.\n"
    "--json prints one object; its fields are listed in the README.\n";

namespace {

QJsonValue IsoTime(std::int64_t time) {
  if (time <= 0) return QJsonValue::Null;
  return QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(Qt::ISODate);
}

std::string PlainTime(std::int64_t time) {
  if (time <= 0) return "never";
  return QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss 'UTC'").toStdString();
}

QJsonValue RecordJson(const CRunRecord& r) {
  if (!r.present) return QJsonValue::Null;
  return QJsonObject{{"time", IsoTime(r.time)}, {"result", r.result}, {"resultText", ResultCodeText(r.result)}};
}

std::string RecordText(const CRunRecord& r) {
  if (!r.present) return "none";
  return PlainTime(r.time) + ", " + ResultCodeText(r.result) + " (" + std::to_string(r.result) + ")";
}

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
  for (const std::wstring& name : platform::ListFolder(folder)) {
    if (CModuleFolderPruner::IsModuleFolderName(name) && platform::IsRealFolder(platform::JoinPath(folder, name)))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int StatusCommand(const Args& a) {
  bool json = false;
  for (const auto& s : a) {
    if (s != "--json") return Usage(kStatusHelp, false);
    json = true;
  }
  const CRunRecord search = CRunStatusStore().LastSearch();
  const std::int64_t nextCheck = CCheckUpdateScheduleManager().GetTime();
  const std::vector<std::wstring> targets = TargetKeys();
  CDistributionTargetManager folderList;
  folderList.loadTargets(nullptr);
  const std::vector<std::wstring> folders = folderList.targets();
  std::wstring cache;
  GetLocalCacheDirectory(cache);
  const CDeliveryFolderStatus status(cache);
  const CDeliveryFolderState cached = status.Inspect(cache);
  const std::vector<std::wstring> cachedFolders = ModuleFolders(cache);

  const CDeliveryRings rings;
  std::int64_t haltedSince = 0;
  const bool halted = rings.IsHalted(&haltedSince);
  const bool ringsInUse = rings.AnyPilot(folders);
  QJsonValue nextPromotion = QJsonValue::Null;
  std::string promotionText;
  if (ringsInUse) {
    const CPromotionPlan plan = CGenerationDelivery(folders, cache).PlanPromotion();
    if (plan.waitingFor.empty() && !plan.broad.empty()) {
      nextPromotion = IsoTime(plan.due);
      promotionText = "next promotion: generation " + std::to_string(plan.generation) + " at " + PlainTime(plan.due);
      for (const std::wstring& f : plan.broad) promotionText += "\n  waiting: " + U8(f);
    } else {
      promotionText = "next promotion: none" + (plan.waitingFor.empty() ? "" : " (" + U8(plan.waitingFor) + ")");
    }
  }

  bool allMatch = true;
  QJsonArray folderArray;
  std::string folderText;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const CDeliveryFolderState s = status.Inspect(folders[i]);
    const CRunRecord last = CRunStatusStore().LastDelivery(folders[i]);
    const CFolderRing ring = rings.Folder(folders[i]);
    allMatch = allMatch && s.matchesCache;
    folderArray.append(QJsonObject{{"number", static_cast<int>(i + 1)},
                                   {"path", QString::fromStdWString(folders[i])},
                                   {"reachable", s.reachable},
                                   {"tablePresent", s.tablePresent},
                                   {"tableReads", s.tableReads},
                                   {"modules", IdArray(s.modules)},
                                   {"mismatchedModules", IdArray(s.mismatched)},
                                   {"matchesCache", s.matchesCache},
                                   {"lastDistribution", RecordJson(last)},
                                   {"ring", ring.pilot ? "pilot" : "broad"},
                                   {"generation", ring.generation > 0 ? QJsonValue(ring.generation) : QJsonValue::Null},
                                   {"pinned", ring.pinned},
                                   {"since", ring.generation > 0 ? IsoTime(ring.since) : QJsonValue::Null}});
    std::string state = !s.reachable           ? "not reachable"
                        : !s.tablePresent      ? "no DistributionInfo.tbl"
                        : !s.tableReads        ? "DistributionInfo.tbl does not read"
                        : s.matchesCache       ? "matches the local cache"
                                               : "differs from the local cache";
    folderText += "folder " + std::to_string(i + 1) + " " + U8(folders[i]) + ": " + state + "\n";
    if (s.tableReads) folderText += "  modules: " + IdList(s.modules) + "\n";
    if (!s.mismatched.empty()) folderText += "  not as in the local cache: " + IdList(s.mismatched) + "\n";
    folderText += "  last distribution: " + RecordText(last) + "\n";
    if (ringsInUse || ring.pinned)
      folderText += std::string("  ring: ") + (ring.pilot ? "pilot" : "broad") + ", generation " +
                    (ring.generation > 0 ? std::to_string(ring.generation) + " since " + PlainTime(ring.since) : "none") +
                    (ring.pinned ? ", pinned" : "") + "\n";
  }

  if (json) {
    QJsonArray targetArray, cacheFolders;
    for (const std::wstring& t : targets) targetArray.append(QString::fromStdWString(t));
    for (const std::wstring& f : cachedFolders) cacheFolders.append(QString::fromStdWString(f));
    const QJsonObject root{
        {"lastSearch", RecordJson(search)},
        {"nextCheck", IsoTime(nextCheck)},
        {"targets", targetArray},
        {"cache",
         QJsonObject{{"path", QString::fromStdWString(cache)},
                     {"tablePresent", cached.tablePresent},
                     {"tableReads", cached.tableReads},
                     {"modules", IdArray(cached.modules)},
                     {"missingModules", IdArray(cached.mismatched)},
                     {"moduleFolders", cacheFolders}}},
        {"folders", folderArray},
        {"allMatch", allMatch},
        {"halted", halted},
        {"newestGeneration", rings.NewestGeneration() > 0 ? QJsonValue(rings.NewestGeneration()) : QJsonValue::Null},
        {"nextPromotion", nextPromotion}};
    std::fputs(QJsonDocument(root).toJson(QJsonDocument::Indented).constData(), stdout);
  } else {
    std::string targetText;
    for (const std::wstring& t : targets) targetText += (targetText.empty() ? "" : " ") + U8(t);
    std::printf("last search: %s\n", RecordText(search).c_str());
    std::printf("next check: %s\n", PlainTime(nextCheck).c_str());
    std::printf("targets: %s\n", targetText.empty() ? "-" : targetText.c_str());
    std::printf("local cache %s: %s\n", U8(cache).c_str(),
                !cached.tablePresent ? "no DistributionInfo.tbl"
                : !cached.tableReads ? "DistributionInfo.tbl does not read"
                                     : "DistributionInfo.tbl");
    if (cached.tableReads) std::printf("  modules: %s\n", IdList(cached.modules).c_str());
    if (!cached.mismatched.empty()) std::printf("  missing: %s\n", IdList(cached.mismatched).c_str());
    std::fputs(folderText.c_str(), stdout);
    if (folders.empty()) std::puts("no delivery folder is configured");
    if (halted) std::printf("deliveries halted since %s\n", PlainTime(haltedSince).c_str());
    if (ringsInUse) std::printf("%s\n", promotionText.c_str());
  }
  return allMatch ? kResultSuccess : kResultFailed;
}
