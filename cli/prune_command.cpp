// veskactl prune: removes the module folders that no table names any more.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/module_folder_pruner.h"
#include "platform/fileutil.h"

using namespace cli;

const char kPruneHelp[] =
    "usage: veskactl prune [--dry-run] [--wait SECONDS] [FOLDER...]\n"
    "Removes from each folder (default: every delivery folder and the local\n"
    "cache) the module folders that its DistributionInfo.tbl does not name: the\n"
    "entries named by 16 lower-case hexadecimal digits that are folders\n"
    "themselves (not links). The module folders of a kept generation (see\n"
    "veskactl history) stay. Nothing else is touched; a folder without a table\n"
    "that reads is left alone. One line per folder removed (\"removed PATH\"),\n"
    "each also in the log; --dry-run lists them (\"would remove PATH\") and\n"
    "removes nothing. It holds the distribution lock (--wait, default 30\n"
    "seconds; then 29). Exit code: 0; 1 when a folder was left alone; 17 when a\n"
    "module folder could not be removed.\n";

// Arguments are all parsed before a folder is looked at, so a usage error removes nothing. Results
// are merged over the folders, and one that fails does not stop the others.
int PruneCommand(const Args& a) {
  bool dryRun = false;
  DWORD waitMs = CDistributeModulesThread::kDefaultLockWaitMs;
  std::vector<std::wstring> folders;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string error;
    if (a[i] == "--dry-run") {
      dryRun = true;
    } else if (ParseWait(a, &i, &waitMs, &error)) {
      // ParseWait also returns true for a --wait it recognised but could not accept; the error
      // text tells the two apart.
      if (!error.empty()) return UsageError("prune", error, kPruneHelp);
    } else if (a[i].empty()) {
      return UsageError("prune", "a FOLDER is empty", kPruneHelp);
    } else if (a[i][0] == '-') {
      return UsageError("prune", BadArgument(a[i]), kPruneHelp);
    } else {
      folders.push_back(W(a[i]));
    }
  }
  if (folders.empty()) {
    // With no FOLDER given, the delivery folders come first and the local cache last.
    CDistributionTargetManager list;
    list.loadTargets(nullptr);
    folders = list.targets();
    std::wstring cache;
    if (const int result = GetLocalCacheDirectory(cache)) return Fail(result, "prune");
    folders.push_back(cache);
  }
  // No run serves or fills a folder while its module folders go.
  CMutexLock lock(kDistributionLockName);
  // A dry run takes the lock too, so its list is not drawn up while a distribution is changing the
  // folders.
  if (!lock.Lock(waitMs)) {
    std::fprintf(stderr, "veskactl: prune: %s\n", kBusyText);
    return kResultDistributionBusy;
  }
  const CModuleFolderPruner pruner;
  // The module folders of kept generations stay wherever they are: a
  // rollback takes them from the local cache (and finds them delivered).
  std::set<std::wstring> kept;
  {
    // The targets are loaded again under the lock: the earlier list was read before it, and is not
    // read at all when folders were named.
    CDistributionTargetManager list;
    list.loadTargets(nullptr);
    const CDeliveryRings rings;
    for (int number : rings.KeptNumbers(list.targets())) {
      CGeneration g;
      // The ids of all kept generations go into one set, so a module shared by several generations
      // is held once.
      if (rings.FindGeneration(number, &g)) kept.insert(g.ids.begin(), g.ids.end());
    }
  }
  int result = kResultSuccess;
  for (const std::wstring& folder : folders) {
    std::vector<std::wstring> stale;
    const bool found = pruner.FindStale(folder, &stale);
    // Kept ids are matched with folder names as exact strings, in whatever folder they turn up.
    stale.erase(std::remove_if(stale.begin(), stale.end(), [&](const std::wstring& n) { return kept.count(n) > 0; }),
                stale.end());
    if (!found) {
      std::fprintf(stderr, "veskactl: prune: %s: no DistributionInfo.tbl that reads; left alone\n", U8(folder).c_str());
      // A folder without a readable table only replaces success, so it cannot hide an earlier
      // failed removal.
      if (result == kResultSuccess) result = kResultFailed;
      continue;
    }
    for (const std::wstring& name : stale) {
      const std::wstring path = platform::JoinPath(folder, name);
      if (dryRun) {
        std::printf("would remove %s\n", U8(path).c_str());
        continue;
      }
      const int removed = pruner.Remove(folder, name);
      if (removed != kResultSuccess) {
        LogError(L"[prune]Removing the module folder \"%s\" failed. result is %d", path, removed);
        std::fprintf(stderr, "veskactl: prune: %s: not removed\n", U8(path).c_str());
        // A failed removal outranks a folder left alone. If folder A has no table and folder B
        // fails to lose a module folder, the result goes from kResultFailed to kResultCopyFailed;
        // in the other order it stays kResultCopyFailed.
        if (result == kResultSuccess || result == kResultFailed) result = kResultCopyFailed;
        continue;
      }
      // Logged only after the removal succeeded, so the log names folders that are really gone; a
      // dry run has left the step before this.
      LogInfo(L"[prune]Removed the module folder \"%s\", which DistributionInfo.tbl does not name.", path);
      std::printf("removed %s\n", U8(path).c_str());
    }
  }
  return result;
}
