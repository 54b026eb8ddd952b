// The rules of an update check without any window: which background search
// may start, the next check after each outcome, the freshness of the cache,
// and what the self-update's result leaves for the main dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "manager/app/schedule_manager.h"
#include "manager/search/update_check_controller.h"
#include "manager/updateinfo/update_info_manager.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace {

// Drives the controller directly and reads its effect from the stored schedule. The three
// intervals differ widely (100 first, 5000 regular, 700 retry), so the time of the next check
// alone tells which rule was applied. The cache is declared before the controller because the
// controller is constructed with it.
class UpdateCheckControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteRegistryDword(kUpdateKey, 100, kFirstUpdateCheckIntervalValue);
    WriteRegistryDword(kUpdateKey, 5000, kUpdateCheckIntervalValue);
    WriteRegistryDword(kUpdateKey, 700, kUpdateCheckRetryIntervalValue);
  }
  // Asks a newly made schedule manager each time, so the answer does not come from an object the
  // test has kept.
  static std::int64_t SecondsToNextCheck() { return CCheckUpdateScheduleManager().GetTime() - std::time(nullptr); }
  // Two seconds of slack for the clock moving on between scheduling and checking: for 100,
  // anything from 98 to 102 passes, far from 700 and 5000.
  static bool NextCheckIn(std::int64_t seconds) { return std::llabs(SecondsToNextCheck() - seconds) <= 2; }

  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  CUpdateInfoManager cache_;
  CUpdateCheckController checks_{cache_};
};

TEST_F(UpdateCheckControllerTest, ABackgroundSearchStartsOnlyWhenNothingElseRuns) {
  using Start = CUpdateCheckController::SearchStart;
  checks_.setNextEstimatedTime(CheckScheduleKind::kFirst);
  EXPECT_TRUE(NextCheckIn(100));
  EXPECT_EQ(checks_.beginBackgroundSearch(), Start::kStart);

  checks_.setSearching(TRUE);
  EXPECT_EQ(checks_.beginBackgroundSearch(), Start::kAlreadySearching);
  // Each condition is taken back before the next is set, so that every refusal has a single cause.
  checks_.setSearching(FALSE);

  checks_.setMainDialogOpened(TRUE);
  EXPECT_EQ(checks_.beginBackgroundSearch(), Start::kMainDialogOpened);
  EXPECT_TRUE(NextCheckIn(100));  // skipped, not rescheduled
  checks_.setMainDialogOpened(FALSE);

  // A locked or disconnected session skips the search and tries again later.
  checks_.setSessionConnected(FALSE);
  // Unlike the open main dialog, this refusal moves the next check, from 100 to 700 seconds ahead.
  EXPECT_EQ(checks_.beginBackgroundSearch(), Start::kSessionDisconnected);
  EXPECT_TRUE(NextCheckIn(700)) << SecondsToNextCheck();
}

TEST_F(UpdateCheckControllerTest, AfterASearchTheNextCheckAndTheCacheFollowTheOutcome) {
  EXPECT_FALSE(checks_.isUpdateInfoCacheAvailable());  // never searched
  checks_.setSearching(TRUE);
  // A failure ends the searching state and plans a retry, but must not make the cache count as
  // fresh.
  checks_.backgroundSearchFailed();
  EXPECT_FALSE(checks_.isSearching());
  EXPECT_TRUE(NextCheckIn(700));
  EXPECT_FALSE(checks_.isUpdateInfoCacheAvailable());

  checks_.setSearching(TRUE);
  // Success makes the cache usable by its search time alone: nothing was put into it, hence the
  // zero counts.
  const auto counts = checks_.backgroundSearchSucceeded();
  EXPECT_FALSE(checks_.isSearching());
  EXPECT_TRUE(NextCheckIn(5000));
  EXPECT_TRUE(checks_.isUpdateInfoCacheAvailable());
  EXPECT_EQ(counts.updateModuleCount, 0);
  EXPECT_EQ(counts.selfUpdateAvailable, FALSE);

  // With a limit of one second, a search five seconds ago is stale.
  cache_.SetSearchTime(std::time(nullptr) - 5);
  // The age of five seconds now exceeds the limit of one, so the same cache that was available
  // above is refused.
  WriteRegistryDword(kManagerKey, 1, kUpdateInfoLimitValue);
  EXPECT_FALSE(checks_.isUpdateInfoCacheAvailable());

  checks_.setMainDialogOpened(TRUE);
  checks_.mainDialogClosed();
  EXPECT_FALSE(checks_.isMainDialogOpened());
  EXPECT_TRUE(NextCheckIn(5000));
}

TEST_F(UpdateCheckControllerTest, TheSelfUpdateResultDecidesWhatTheMainDialogGets) {
  using Info = CUpdateCheckController::MainDialogPlan::Information;
  // Each row pairs a self-update result with the state of the cache. Where the dialog opens, a
  // fresh cache is used; without one the result decides between a new search and opening with no
  // information.
  struct Case {
    int selfUpdate;
    bool freshCache;
    BOOL quit, failedMessage, open;
    Info information;
  } cases[] = {
      {kSelfUpdateNothingDone, false, FALSE, FALSE, FALSE, Info::kNone},
      {kSelfUpdateHelperStarted, true, TRUE, FALSE, FALSE, Info::kNone},
      {kSelfUpdateNotAvailable, false, FALSE, FALSE, TRUE, Info::kSearch},
      {kSelfUpdateNotAvailable, true, FALSE, FALSE, TRUE, Info::kCache},
      {kSelfUpdateFailed, false, FALSE, TRUE, TRUE, Info::kSearch},
      {kSelfUpdateFailed, true, FALSE, TRUE, TRUE, Info::kCache},
      {kSelfUpdateNoAddressOrProxy, false, FALSE, FALSE, TRUE, Info::kNone},
      {kSelfUpdateFileError, false, FALSE, FALSE, TRUE, Info::kNone},
      {kSelfUpdateNoAddressOrProxy, true, FALSE, FALSE, TRUE, Info::kCache},
      {kSelfUpdateInfoUnavailable, false, FALSE, FALSE, TRUE, Info::kSearch},
      {kSelfUpdateDeclined, false, FALSE, FALSE, TRUE, Info::kSearch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "self-update " << c.selfUpdate << ", fresh cache " << c.freshCache);
    // A search time of 0 stands for a cache that was never filled; the current time makes it
    // fresh.
    cache_.SetSearchTime(c.freshCache ? std::time(nullptr) : 0);
    const auto plan = checks_.planMainDialog(c.selfUpdate);
    EXPECT_EQ(plan.quit, c.quit);
    EXPECT_EQ(plan.showSelfUpdateFailed, c.failedMessage);
    EXPECT_EQ(plan.openMainDialog, c.open);
    // The information is compared only when the dialog opens; in the other rows kNone just fills
    // the column.
    if (c.open) {
      EXPECT_EQ(plan.information, c.information);
    }
  }
}

}  // namespace
