// How the client tools take their update modules, as the administrator
// chooses it: DistributionMethod of VESKACommonSettings.ini. The file may hold
// any number; only 1 means the internet, everything else the shared folders,
// and a choice is always stored as 0 or 1.
#pragma once

#include "platform/win32.h"

class CCommonSettingsManager;

enum : int {
  kDistributionMethodSharedFolders = 0,  // modules from the delivery folders
  kDistributionMethodInternet = 1,       // modules straight from the internet
};

// 1 when the stored value is 1, else 0.
int GetDistributionMethodChoice(CCommonSettingsManager& settings);
// Stores 1 for 1 and 0 for anything else; TRUE when written.
BOOL SetDistributionMethodChoice(CCommonSettingsManager& settings, int method);
