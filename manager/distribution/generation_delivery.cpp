/*
 * Moves numbered generations of modules from pilot folders to the remaining delivery folders.
 * PlanPromotion reads the ring records and names a generation, the time it is due and the folders
 * to serve, or the reason to wait. IsWhole compares the cached modules with the fingerprints
 * recorded for a generation. Deliver copies a generation into one folder and stores the outcome in
 * m_rings, where the next plan finds it. Deliver does not call IsWhole, so a caller who wants that
 * check makes it first.
 */
#include "manager/distribution/generation_delivery.h"

#include <algorithm>
#include <utility>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "platform/fileutil.h"

CGenerationDelivery::CGenerationDelivery(std::vector<std::wstring> folders, std::wstring cacheFolder)
    : m_folders(std::move(folders)), m_cache(std::move(cacheFolder)) {}

// Takes no current time: due is only reported, and comparing it with the clock is left to the
// caller. An early return sets waitingFor and leaves plan.generation at its default.
CPromotionPlan CGenerationDelivery::PlanPromotion() const {
  CPromotionPlan plan;
  std::vector<std::wstring> pilots;
  for (const std::wstring& f : m_folders) {
    if (m_rings.Folder(f).pilot) pilots.push_back(f);
  }
  if (pilots.empty()) {
    plan.waitingFor = L"no delivery folder is in the pilot ring";
    return plan;
  }
  // The oldest generation a pilot folder holds: every pilot has held it.
  int generation = 0;
  for (const std::wstring& p : pilots) {
    const CFolderRing r = m_rings.Folder(p);
    if (r.generation <= 0) {
      plan.waitingFor = L"the pilot folder " + p + L" holds no generation yet";
      return plan;
    }
    // Zero stands for "none seen yet", which works because folders at zero or below have already
    // returned. Pilots at 14 and 12 give 14, then 12.
    generation = generation == 0 ? r.generation : std::min(generation, r.generation);
  }
  CGeneration g;
  std::string table;
  if (!m_rings.FindGeneration(generation, &g) || !m_rings.ReadTable(generation, &table)) {
    plan.waitingFor = L"the pilot ring's generation " + std::to_wstring(generation) + L" is no longer kept";
    return plan;
  }
  const CDeliveryFolderStatus status(m_cache);
  for (const std::wstring& p : pilots) {
    const CFolderRing r = m_rings.Folder(p);
    if (r.generation == generation) {
      // The last pilot to receive the generation decides: with since at 1000 and 1600 and a soak
      // of 3600 seconds, due is 5200. Pilots already on a newer generation neither delay it nor
      // have their files checked.
      plan.due = std::max(plan.due, r.since + m_rings.SoakSeconds());
      if (!status.Holds(p, table)) {
        plan.waitingFor = L"the pilot folder " + p + L" does not hold generation " + std::to_wstring(generation) +
                          L" whole";
        return plan;
      }
    }
  }
  plan.generation = generation;
  for (const std::wstring& f : m_folders) {
    const CFolderRing r = m_rings.Folder(f);
    if (r.pilot || r.pinned) continue;
    // The record alone is not enough; a folder whose content no longer matches the table is
    // planned again.
    if (r.generation == generation && status.Holds(f, table)) continue;
    if (std::find(plan.broad.begin(), plan.broad.end(), f) == plan.broad.end()) plan.broad.push_back(f);
  }
  return plan;
}

bool CGenerationDelivery::IsWhole(const CGeneration& g, std::wstring* what) const {
  std::string table;
  if (!m_rings.ReadTable(g.number, &table)) {
    if (what) *what = L"its table " + m_rings.TablePath(g.number);
    return false;
  }
  for (std::size_t i = 0; i < g.ids.size(); ++i) {
    const std::wstring folder = platform::JoinPath(m_cache, g.ids[i]);
    const std::wstring print = CDeliveryRings::Fingerprint(folder);
    // fingerprints[i] belongs to ids[i], so both lists must have the same length and order.
    if (print.empty() || print != g.fingerprints[i]) {
      if (what) *what = L"module " + g.ids[i] + (print.empty() ? L" (missing from " : L" (altered in ") + m_cache + L")";
      return false;
    }
  }
  return true;
}

int CGenerationDelivery::Deliver(const std::wstring& folder, const CGeneration& g, bool pin, std::int64_t now) {
  LogInfo(L"[deliverGeneration]Generation %d into \"%s\".", g.number, folder);
  int result = kResultSuccess;
  {
    CDistributeModulesThread run;
    result = run.distributeGeneration(folder, g.ids, m_rings.TablePath(g.number));
  }
  LogInfo(L"[deliverGeneration]End. result is %d", result);
  CFolderRing r = m_rings.Folder(folder);
  // A failed delivery is recorded as generation 0, so the next plan waits for a pilot folder and
  // lists an unpinned broad folder again.
  const int held = result == kResultSuccess ? g.number : 0;
  // Delivering 12 to a folder already at 12 keeps since, so a repeat does not restart the soak
  // time.
  if (r.generation != held) r.since = now;
  r.generation = held;
  // A folder whose rollback failed stays pinned too: no run may give it the
  // set it was rolled back from before the rollback is done again.
  if (pin) r.pinned = true;
  m_rings.SetFolder(folder, r, m_folders);
  return result;
}
