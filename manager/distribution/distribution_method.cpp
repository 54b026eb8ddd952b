/*
 * Reads and stores the choice through one normalising function: a stored 7 is reported as 0, and a
 * request for 7 writes 0.
 */
#include "manager/distribution/distribution_method.h"

#include "common/base/settings.h"

namespace {
int Choice(int value) {
  return value == kDistributionMethodInternet ? kDistributionMethodInternet : kDistributionMethodSharedFolders;
}
}  // namespace

int GetDistributionMethodChoice(CCommonSettingsManager& settings) { return Choice(settings.GetDistributionMethod()); }

BOOL SetDistributionMethodChoice(CCommonSettingsManager& settings, int method) {
  return settings.SetDistributionMethod(Choice(method));
}
