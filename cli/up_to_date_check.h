// "veskactl distribute --if-changed": whether every delivery folder already
// holds what a run for these modules would deliver, so that the run can be
// left out.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

class CUpdateInfoElement;

namespace cli {

// What the run would write: the table for modules plus the client tool's
// module (the one the run would take), in the writer's bytes. It is
// compared, under the distribution lock (waiting up to waitMs), with the
// local cache's and each folder's DistributionInfo.tbl, and every module
// folder they name with the cache's (files and sizes). 0 with *upToDate;
// 29 when another run kept the lock; the client lookup's or the table
// writer's code when the table cannot be made.
int CheckDeliveryUpToDate(const std::vector<CUpdateInfoElement>& modules, const std::vector<std::wstring>& folders,
                          DWORD waitMs, bool* upToDate);

}  // namespace cli
