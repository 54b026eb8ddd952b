// The records of the last search and distributions: their stored text
// reads back, and a hand-edited or damaged value reads as no record.
#include <gtest/gtest.h>

#include <string>

#include "common/base/registry_keys.h"
#include "manager/app/run_status_store.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/test_root.h"

namespace {

// Checks the run status store against a temporary root. The first test records a search and two
// deliveries through CRunStatusStore and reads them back per folder, with a zero result still
// counting as present. The second feeds texts straight to ParseRecord, then plants bad values in
// the registry to show that LastSearch applies the same strictness.
TEST(RunStatusStore, RecordsReadBackPerFolder) {
  veska_test::TestRoot root;
  CRunStatusStore store;
  EXPECT_FALSE(store.LastSearch().present);
  EXPECT_FALSE(store.LastDelivery(L"/srv/a").present);
  store.RecordSearch(7);
  store.RecordDelivery(L"/srv/a", 0);
  store.RecordDelivery(L"/srv/b", 15);
  const CRunRecord search = store.LastSearch();
  EXPECT_TRUE(search.present);
  EXPECT_EQ(search.result, 7);
  EXPECT_GT(search.time, 1700000000);
  EXPECT_EQ(store.LastDelivery(L"/srv/a").result, 0);
  EXPECT_EQ(store.LastDelivery(L"/srv/b").result, 15);
  EXPECT_FALSE(store.LastDelivery(L"/srv/c").present);
  EXPECT_FALSE(store.LastDelivery(L"").present);
}

TEST(RunStatusStore, OnlyTheExactFormReads) {
  struct Case {
    const wchar_t* text;
    bool present;
    int result;
    long long time;
  } cases[] = {
      {L"0 1765850000", true, 0, 1765850000},
      {L"-1 5", true, -1, 5},
      {L"3010 0", true, 3010, 0},
      {L"", false, 0, 0},
      {L"0", false, 0, 0},
      {L"0 ", false, 0, 0},
      {L" 0 1", false, 0, 0},
      {L"0 -1", false, 0, 0},
      {L"x 1", false, 0, 0},
      {L"0 1 2", false, 0, 0},
      {L"2147483648 1", false, 0, 0},
      {L"0 9999999999999999999", false, 0, 0},
  };
  // The accepted form is a result, one space and a time, with nothing before or after. The result
  // may be negative, the time may not. 2147483648 is one past the largest 32-bit int, and
  // 9999999999999999999 exceeds the 64-bit maximum of 9223372036854775807, so both are refused.
  for (const Case& c : cases) {
    // A new record for each case keeps present from carrying over from an earlier success.
    CRunRecord r;
    EXPECT_EQ(CRunStatusStore::ParseRecord(c.text, &r), c.present) << platform::ToUtf8(c.text);
    EXPECT_EQ(r.present, c.present);
    if (c.present) {
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.time, c.time);
    }
  }
  veska_test::TestRoot root;
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, L"LastSearch", L"broken"), ERROR_SUCCESS);
  EXPECT_FALSE(CRunStatusStore().LastSearch().present);
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kStatusKey, L"LastSearch", 1), ERROR_SUCCESS);
  EXPECT_FALSE(CRunStatusStore().LastSearch().present);
}

}  // namespace
