// What the resident tool tells of the unattended runs: a failed veskactl
// distribute, a stale search or folder against the machine's limits, and
// the success records that stores written before them did not keep.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/base/registry_keys.h"
#include "manager/app/health_state.h"
#include "manager/app/run_status_store.h"
#include "platform/registry.h"
#include "support/test_root.h"

namespace {

constexpr std::int64_t kDay = 86400;

void Put(const wchar_t* key, const std::wstring& name, int result, std::int64_t time) {
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, key, name, CRunStatusStore::FormatRecord(result, time)),
            ERROR_SUCCESS);
}

TEST(HealthState, TheFirstProblemThatHolds) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  struct Case {
    const char* what;
    int runResult;  // -1: no run recorded
    std::int64_t searchAge, folderAge;
    int searchResult;  // the last search, which the tool's own searches also write
    EHealthProblem problem;
  } const cases[] = {
      {"nothing recorded", -1, -1, -1, 0, EHealthProblem::kNone},
      {"fresh", 0, kDay, kDay, 0, EHealthProblem::kNone},
      {"failed run", 6, kDay, kDay, 0, EHealthProblem::kLastRunFailed},
      {"failed run beats stale", 6, 8 * kDay, 8 * kDay, 0, EHealthProblem::kLastRunFailed},
      {"a failed search of the tool alone", 0, kDay, kDay, 3, EHealthProblem::kNone},
      {"stale search", 0, 3 * kDay, kDay, 0, EHealthProblem::kStale},
      {"stale folder", 0, kDay, 3 * kDay + 1, 0, EHealthProblem::kStale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    veska_test::TestRoot root;
    if (c.runResult >= 0) Put(kStatusKey, L"LastDistributeRun", c.runResult, now - 60);
    if (c.searchAge >= 0) {
      Put(kStatusKey, L"LastSearchSuccess", 0, now - c.searchAge);
      Put(kStatusKey, L"LastSearch", c.searchResult, now - 30);
    }
    if (c.folderAge >= 0) Put(kDeliverySuccessesKey, L"/srv/a", 0, now - c.folderAge);
    EXPECT_EQ(CurrentHealthProblem({L"/srv/a"}, now, CMonitoringSettings::Read()), c.problem);
  }
}

// A store from before the success records: a last record that succeeded is
// the last success; one that failed says nothing about the last success.
TEST(HealthState, OlderStoresTakeTheLastRecordThatSucceeded) {
  veska_test::TestRoot root;
  CRunStatusStore store;
  Put(kStatusKey, L"LastSearch", 0, 1700000000);
  EXPECT_EQ(store.LastSearchSuccess().time, 1700000000);
  Put(kStatusKey, L"LastSearch", 6, 1700000100);
  EXPECT_FALSE(store.LastSearchSuccess().present);
  store.RecordSearch(0);
  store.RecordSearch(6);
  EXPECT_TRUE(store.LastSearchSuccess().present);
  EXPECT_EQ(store.LastSearch().result, 6);
  store.RecordDelivery(L"/srv/a", 0);
  store.RecordDelivery(L"/srv/a", 15);
  EXPECT_TRUE(store.LastDeliverySuccess(L"/srv/a").present);
  EXPECT_FALSE(store.LastDeliverySuccess(L"/srv/b").present);
}

// The limits: defaults, the machine's values, and a critical limit below
// the warning taken as the warning.
TEST(HealthState, StalenessAgainstTheLimits) {
  veska_test::TestRoot root;
  CMonitoringSettings s = CMonitoringSettings::Read();
  EXPECT_EQ(s.staleWarningDays, 3u);
  EXPECT_EQ(s.staleCriticalDays, 7u);
  const std::int64_t now = 1800000000;
  EXPECT_EQ(StalenessOf({}, now, s), EStaleness::kUnknown);
  EXPECT_EQ(StalenessOf({true, 0, now - 3 * kDay + 1}, now, s), EStaleness::kFresh);
  EXPECT_EQ(StalenessOf({true, 0, now - 3 * kDay}, now, s), EStaleness::kWarning);
  EXPECT_EQ(StalenessOf({true, 0, now - 7 * kDay}, now, s), EStaleness::kCritical);
  ASSERT_EQ(platform::RegWriteDword(HKEY_LOCAL_MACHINE, kMonitoringKey, L"StaleWarningDays", 5), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegWriteDword(HKEY_LOCAL_MACHINE, kMonitoringKey, L"StaleCriticalDays", 2), ERROR_SUCCESS);
  s = CMonitoringSettings::Read();
  EXPECT_EQ(s.staleWarningDays, 5u);
  EXPECT_EQ(s.staleCriticalDays, 5u);
  EXPECT_EQ(StalenessOf({true, 0, now - 5 * kDay}, now, s), EStaleness::kCritical);
  EXPECT_EQ(WorseStaleness(EStaleness::kUnknown, EStaleness::kFresh), EStaleness::kFresh);
  EXPECT_EQ(WorseStaleness(EStaleness::kCritical, EStaleness::kWarning), EStaleness::kCritical);
}

}  // namespace
