/*
 * Answers whether a run for the given modules would change anything, by making the table such a
 * run would write and comparing it with what is in place. ExpectedTable lets the real table writer
 * fill a temporary folder and reads the bytes back; CheckDeliveryUpToDate then asks
 * CDeliveryFolderStatus whether the cache, and after it each folder, holds that table. The return
 * value tells errors only; the answer is in *upToDate.
 */
#include "cli/up_to_date_check.h"

#include <QTemporaryDir>

#include "cli/cli_observer.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "manager/distribution/client_update_module.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/updateinfo/update_info_manager.h"

namespace cli {

namespace {

// The table a run for modules would write, made in a private temp folder.
int ExpectedTable(const std::vector<CUpdateInfoElement>& modules, std::string* table) {
  CUpdateInfoManager manager;
  for (const CUpdateInfoElement& m : modules) manager.Add(m);
  CClientUpdateModuleSource client;
  CCliObserver observer;
  bool found = false, cached = false;
  CUpdateInfoElement module;
  if (const int result = client.FindClientUpdateModule(&observer, &found, &module, &cached)) return result;
  if (found) manager.Add(module);
  // The folder is deleted when temp goes out of scope, so the table has to be read into *table
  // before the function returns.
  const QTemporaryDir temp;
  if (!temp.isValid()) return kResultFileError;
  const std::wstring folder = temp.path().toStdWString();
  if (manager.OutputDistributionInfoFileTo(folder) != 0) return kResultTableWriteFailed;
  return CDeliveryFolderStatus::ReadTable(folder, table) ? kResultSuccess : kResultTableWriteFailed;
}

}  // namespace

int CheckDeliveryUpToDate(const std::vector<CUpdateInfoElement>& modules, const std::vector<std::wstring>& folders,
                          DWORD waitMs, bool* upToDate) {
  if (!upToDate) return kResultMissingArgument;
  *upToDate = false;
  std::string table;
  // Made before the lock is taken, so other runs are not held up by the client lookup.
  if (const int result = ExpectedTable(modules, &table)) return result;
  std::wstring cache;
  if (const int result = GetLocalCacheDirectory(cache)) return result;
  // No run may be serving a folder while it is compared.
  CMutexLock lock(kDistributionLockName);
  if (!lock.Lock(waitMs)) return kResultDistributionBusy;
  const CDeliveryFolderStatus status(cache);
  // The first difference ends the check with success and *upToDate still false: a needed run is an
  // answer, not a failure.
  if (!status.Holds(cache, table)) return kResultSuccess;
  for (const std::wstring& folder : folders) {
    if (!status.Holds(folder, table)) return kResultSuccess;
  }
  *upToDate = true;
  return kResultSuccess;
}

}  // namespace cli
