// CGenerationDelivery: promotion and rollback of kept generations. Both
// serve a delivery folder through the run's own publishing
// (CDistributeModulesThread::distributeGeneration: the old table removed,
// each module folder taking its name only when whole, the generation's table
// renamed into place last), so a client never finds a table that names a
// module folder that is not whole. Callers hold the distribution lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "manager/distribution/delivery_rings.h"

struct CPromotionPlan {
  int generation = 0;               // the generation the broad folders are to get; 0 none
  std::int64_t due = 0;             // when the pilot ring's soak ends (0: unknown)
  std::vector<std::wstring> broad;  // the broad folders that do not hold it yet
  std::wstring waitingFor;          // why nothing can be promoted (empty when something can)
};

class CGenerationDelivery {
 public:
  // folders: the configured delivery folders; cacheFolder: the local cache.
  CGenerationDelivery(std::vector<std::wstring> folders, std::wstring cacheFolder);

  const CDeliveryRings& rings() const { return m_rings; }

  // What a promotion at now would do.
  CPromotionPlan PlanPromotion() const;

  // Whether generation g can be delivered from the local cache: its table
  // is kept and every module folder it names is in the cache as it was when
  // g was recorded. False with the module (or the table) that is not.
  bool IsWhole(const CGeneration& g, std::wstring* what) const;

  // Serves folder with generation g and records that it holds it (pinned
  // when pin). A result code as the run's folder step.
  int Deliver(const std::wstring& folder, const CGeneration& g, bool pin, std::int64_t now);

 private:
  std::vector<std::wstring> m_folders;
  std::wstring m_cache;
  CDeliveryRings m_rings;
};
