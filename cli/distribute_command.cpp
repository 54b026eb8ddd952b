// veskactl distribute and veskactl verify.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/cli_observer.h"
#include "cli/distribute_observer.h"
#include "cli/status_metrics.h"
#include "cli/up_to_date_check.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "common/updateinfo/module_marks.h"
#include "manager/app/run_status_store.h"
#include "manager/distribution/delivery_folder_scrub.h"
#include "manager/distribution/delivery_folder_verifier.h"
#include "manager/distribution/delivery_record_keeper.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "manager/distribution/distribution_step_text.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/updateinfo/update_info_manager.h"

using namespace cli;

namespace cli {

// Both commands print this text, so a held distribution lock reads the same from distribute and
// from verify.
const char kBusyText[] = "another distribution is running (the tool or another veskactl)";

// Returns whether the argument is --wait, not whether its value is good: a missing or malformed
// number also returns true, with *error filled and *waitMs unchanged. A caller must therefore test
// *error whenever this returns true.
bool ParseWait(const Args& a, std::size_t* i, DWORD* waitMs, std::string* error) {
  if (a[*i] != "--wait") return false;
  if (*i + 1 >= a.size()) {
    *error = "--wait needs a number of seconds";
    return true;
  }
  // Moves the caller's index onto the value, so that the caller's own ++i then steps past both
  // arguments.
  const std::string& n = a[++*i];
  // The digit test rules out signs and spaces, and the limit of six digits keeps std::stoul from
  // throwing. The largest value, 999999, becomes 999999000 ms, which still fits the 32 bits of a
  // DWORD.
  if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) {
    *error = "--wait needs a number of seconds (0 to 999999), not \"" + n + "\"";
    return true;
  }
  *waitMs = static_cast<DWORD>(std::stoul(n)) * 1000;
  return true;
}

// A lone "-" is too short to count as an option here and is reported as an unexpected argument.
std::string BadArgument(const std::string& arg) {
  if (arg.size() > 1 && arg[0] == '-') return "unknown option " + arg;
  return "unexpected argument " + arg;
}

}  // namespace cli

const char kDistributeHelp[] =
    "usage: veskactl distribute [--targets | ID...] [--wait SECONDS] [--if-changed] [--metrics-file PATH]\n"
    "Searches the update information, then downloads the target modules (the\n"
    "products added with \"veskactl targets add\"; the default, or --targets) or\n"
    "the modules with the given ids (as \"veskactl search\" lists them), in the\n"
    "order of the main dialog's target list (newest first); adds the client\n"
    "tool's module, rebuilds the local cache and DistributionInfo.tbl and copies\n"
    "them into every delivery folder. One row per step: download i, the local\n"
    "cache, folder j, with the result text; a progress bar on a terminal.\n"
    "A module whose signature is not valid is skipped; on a terminal the warning\n"
    "waits for Enter. --wait: how long to wait for another distribution run\n"
    "(the tool's or another veskactl's) to end; default 30 seconds.\n"
    "--if-changed: after the search, when the local cache and every delivery\n"
    "folder already hold the DistributionInfo.tbl this run would write (byte for\n"
    "byte) and the module folders it names (files and sizes), nothing is touched:\n"
    "it prints \"up to date\" and exits 0. Otherwise the run goes on as above.\n"
    "--metrics-file PATH (or the machine setting MetricsFile): afterwards the\n"
    "state is written there as Prometheus metrics (as \"veskactl status\n"
    "--prometheus\" prints it), whatever the result.\n"
    "Exit code: 0 when every step succeeded, else the result of the first step\n"
    "that failed:\n"
    "   1, 2, 11, 18  failed            3, 5  no internet connection / proxy refused\n"
    "   6, 7, 8       download failed   12    DistributionInfo.tbl not written\n"
    "  13, 14         local cache       15    delivery folder not created\n"
    "  17             file copy failed  22    folder skipped: the local cache step failed\n"
    "  23             old DistributionInfo.tbl not deleted\n"
    "  24, 25         package missing / not extracted\n"
    "  35             a signature is not valid\n"
    "  40             deliveries are halted (veskactl halt); nothing was touched\n"
    "With a folder in the pilot ring (veskactl folders ring) a run serves only\n"
    "the pilot folders; the broad ones say they wait for the soak (50) and a\n"
    "folder pinned by a rollback says so (51); neither counts as a failure.\n"
    "Under a halt, --if-changed prints \"halted\" and exits 0.\n"
    "Before any step: 2 no delivery folder or no module to distribute (or an\n"
    "unknown id), 29 another distribution kept running for the whole wait, and\n"
    "the search's codes when the search failed.\n";

const char kVerifyHelp[] =
    "usage: veskactl verify [--wait SECONDS] [FOLDER...]\n"
    "       veskactl verify --repair [--wait SECONDS] [N...]\n"
    "Checks each delivery folder (default: the configured ones): its\n"
    "DistributionInfo.tbl reads, every module it names has its folder with the\n"
    "same files, sizes and SHA-256 as in the local cache, and its\n"
    "VESKACommonSettings.ini equals the local one. Lists the differences; exit 1\n"
    "on any, 0 when every folder is as expected. It waits for a distribution\n"
    "that is running (--wait, default 30 seconds; then 29), so that it never\n"
    "reads a folder while it is being served.\n"
    "--repair: the scrub of the configured delivery folders N (default: all):\n"
    "reads every delivered file of the modules the local cache's table names,\n"
    "delivers again (as a run, the table last) only the module folders that\n"
    "differ from the cache, puts back VESKACommonSettings.ini when it is not\n"
    "the administrator's, prints one \"FOLDER: repaired ...\" line per\n"
    "difference (or \"FOLDER: ok\") and writes the folder's delivery record anew.\n"
    "Exit code 0 when every folder is as the cache (again), else the first\n"
    "failure (14 the local cache, 15, 17, 23 as distribute).\n";

namespace {

// The main dialog's target list order: newest first, equal times by name
// (both descending).
void SortAsTargetList(std::vector<CUpdateInfoElement>* modules) {
  // Modules equal in both time and name keep the order in which they were found, because the sort
  // is stable. With times 5, 9 and 5 for A, B and C the result is B, C, A: B is newest, and C
  // comes before A because names descend too.
  std::stable_sort(modules->begin(), modules->end(), [](const CUpdateInfoElement& a, const CUpdateInfoElement& b) {
    if (a.GetLastWriteTime() != b.GetLastWriteTime()) return a.GetLastWriteTime() > b.GetLastWriteTime();
    return a.GetName() > b.GetName();
  });
}

// A run that could not go on: why on stderr; its code.
int RunFailed(int result) {
  // Distribute tests for a halt before its search. This branch gives the same message when the
  // halt shows up only as the result of the up-to-date check or of the run itself.
  if (result == kResultHalted) {
    std::fputs("veskactl: distribute: deliveries are halted (veskactl resume lifts the halt)\n", stderr);
    return result;
  }
  if (result != kResultDistributionBusy) return Fail(result, "distribute");
  std::fprintf(stderr, "veskactl: distribute: %s\n", kBusyText);
  return result;
}

// For requests that cannot start although their syntax is right: no folder, no module or an
// unknown id. Unlike UsageError it is not given the help text.
int Refuse(const std::string& why) {
  std::fprintf(stderr, "veskactl: distribute: %s\n", why.c_str());
  return kResultMissingArgument;
}

}  // namespace

namespace {

// Works from the cheapest check to the costliest: arguments, configured folders, halt, search,
// choice of modules, optional up-to-date check, and only then the run. Each stage returns its own
// code at once, so a later stage can rely on the earlier ones, for example on folders and modules
// not being empty.
int Distribute(const Args& a) {
  bool targets = false;
  bool ifChanged = false;
  std::vector<std::uint64_t> ids;
  DWORD waitMs = CDistributeModulesThread::kDefaultLockWaitMs;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t id = 0;
    std::string error;
    if (a[i] == "--targets") {
      targets = true;
    } else if (a[i] == "--if-changed") {
      ifChanged = true;
    } else if (ParseWait(a, &i, &waitMs, &error)) {
      // ParseWait also returns true for a bad value, so without this test the loop would go on
      // with the default wait.
      if (!error.empty()) return UsageError("distribute", error, kDistributeHelp);
    } else if (ParseModuleId(a[i], &id)) {
      // Repeated ids are accepted here; the set built after the search folds them into one.
      ids.push_back(id);
    } else if (!a[i].empty() && a[i][0] == '-') {
      return UsageError("distribute", BadArgument(a[i]), kDistributeHelp);
    } else {
      return UsageError("distribute",
                        "\"" + a[i] + "\" is not a module id (1 to 16 hexadecimal digits, as search lists them)",
                        kDistributeHelp);
    }
  }
  // --targets only spells out the default. The flag is not read again after this check, since an
  // empty id list already selects the target products.
  if (targets && !ids.empty())
    return UsageError("distribute", "--targets and module ids exclude each other", kDistributeHelp);

  CDistributionTargetManager folderList;
  folderList.loadTargets(nullptr);
  const std::vector<std::wstring> folders = folderList.targets();
  // Tested before the search, so that a machine without delivery folders is refused without
  // searching.
  if (folders.empty()) return Refuse("no delivery folder is configured (veskactl folders set 1 PATH)");
  const CDeliveryRings rings;
  if (rings.IsHalted()) {
    // Under the timer a halt is what the administrator wants, not a failure.
    if (ifChanged) {
      LogInfo(L"[distribute]Deliveries are halted. Nothing is distributed.");
      std::puts("halted");
      return kResultSuccess;
    }
    std::fputs("veskactl: distribute: deliveries are halted (veskactl resume lifts the halt)\n", stderr);
    return kResultHalted;
  }

  CUpdateInfoManager manager;
  {
    // The search has its own observer, which is gone at the end of this block, before
    // CCliDistributeObserver takes over the output.
    CCliObserver searchObserver;
    if (const int result = SearchUpdateInfo(&manager, &searchObserver, "distribute")) return result;
  }
  // Done before the choice below, so neither the target keys nor an id on the command line can
  // pick an element that this call drops.
  manager.RemoveSelfUpdateElements();

  std::vector<CUpdateInfoElement> modules;
  if (ids.empty()) {
    const CTargetKeys targets = CTargetKeys::Read();
    for (std::size_t i = 0; i < manager.GetCount(); ++i) {
      if (targets.Contains(manager.GetAt(i).GetKey())) modules.push_back(manager.GetAt(i));
    }
    if (modules.empty()) return Refuse("no module of a target product (veskactl targets add KEY)");
  } else {
    // Each module found takes its id out of the set, so what is left at the end are the ids that
    // no module has. For "1a 2b 1a" the set is {1a, 2b}; if only 1a is found, 2b remains and the
    // whole command is refused. When several ids are unknown, the message names the smallest.
    std::set<std::uint64_t> wanted(ids.begin(), ids.end());
    for (std::size_t i = 0; i < manager.GetCount(); ++i) {
      const CUpdateInfoElement& e = manager.GetAt(i);
      // erase returns 1 only the first time, so a second element with the same id would not be
      // added.
      if (wanted.erase(e.GetId())) modules.push_back(e);
    }
    if (!wanted.empty()) {
      return Refuse("no module " + U8(FormatIdLower(*wanted.begin())) + " in the update information");
    }
  }
  // Sorted before anything uses the list: the up-to-date check, the row texts and the thread all
  // have to see the same order.
  SortAsTargetList(&modules);

  if (ifChanged) {
    bool upToDate = false;
    // With a pilot ring or pins, only the folders a run serves count.
    std::vector<std::wstring> served;
    // One pilot folder is enough to leave every folder outside the pilot ring out of the
    // comparison. With A pilot, B plain and C pinned, only A is compared; with no pilot folder at
    // all, A and B would be.
    const bool anyPilot = rings.AnyPilot(folders);
    for (const std::wstring& f : folders) {
      const CFolderRing ring = rings.Folder(f);
      if (!ring.pinned && (!anyPilot || ring.pilot)) served.push_back(f);
    }
    // This check gets the same wait as the run and may also end as busy or halted, hence RunFailed
    // for its result.
    if (const int result = CheckDeliveryUpToDate(modules, served, waitMs, &upToDate)) return RunFailed(result);
    if (upToDate) {
      LogInfo(L"[distribute]Every delivery folder is up to date (%d modules). Nothing is distributed.",
              static_cast<int>(modules.size()));
      std::puts("up to date");
      return kResultSuccess;
    }
  }

  // The method value is created (0) when the file has none, as the tool
  // does before each distribution.
  CCommonSettingsManager settings;
  settings.SetDistributionMethod(settings.GetDistributionMethod());

  // The position in rows is the step number, and the observer depends on this order: downloads,
  // the cache, then folders. With 3 modules and 2 folders, rows 0 to 2 are downloads, row 3 is the
  // cache, and rows 4 and 5 are folders. A new kind of row must also change the observer's folder
  // arithmetic.
  std::vector<std::wstring> rows;
  for (const CUpdateInfoElement& m : modules) rows.push_back(DistributionDownloadRowText(m.GetName()));
  rows.push_back(DistributionCacheRowText());
  for (const std::wstring& f : folders) rows.push_back(DistributionDeliveryRowText(f));

  CCliDistributeObserver observer(rows, folders, static_cast<int>(modules.size()));
  int result = kResultSuccess;
  {
    // The thread is given pointers to the observer, the modules and the folders. They are declared
    // outside this block so that they outlive it, and they must not be changed while it runs.
    CDistributeModulesThread thread;
    thread.setLockWaitMilliseconds(waitMs);
    thread.setObserver(&observer);
    thread.setModuleList(&modules);
    thread.setDeliveryFolderList(&folders);
    thread.start();
    // Blocks until the run has ended. The value tells whether the run as a whole could go on;
    // failures of single steps are kept in the observer.
    result = observer.WaitForEnd();
    thread.stop();
  }
  // Comes before RunFailed, so that an error message does not land on the line of the progress
  // bar.
  observer.finishOutput();
  if (result != kResultSuccess) return RunFailed(result);
  // The run went through, but a step may still have failed; the first such result becomes the exit
  // code.
  return observer.firstFailure();
}

}  // namespace

// Takes the metrics option out first, so Distribute never sees it. Whatever Distribute returns is
// recorded, including usage errors and refusals.
int DistributeCommand(const Args& a) {
  std::string metricsFile;
  Args rest;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!ParseMetricsFile(a, &i, &metricsFile)) rest.push_back(a[i]);
  }
  const int result = Distribute(rest);
  // Recorded before the metrics are written, so that they can already reflect this run.
  CRunStatusStore().RecordDistributeRun(result);
  // The run's own result stands, whether the metrics could be written or not.
  WriteStatusMetrics("distribute", metricsFile);
  return result;
}

namespace {

// Before verify reads folders: there are some, the distribution lock is
// held (no run serves a folder meanwhile) and the cache is known.
int LockForVerify(const std::vector<std::wstring>& folders, DWORD waitMs, CMutexLock* lock, std::wstring* cache) {
  // The folder check comes first, so that a command with nothing to read does not wait for the
  // lock. The lock object belongs to the caller, which keeps it beyond this function and through
  // its loop over the folders.
  if (folders.empty()) {
    std::fputs("veskactl: verify: no delivery folder is configured\n", stderr);
    return kResultMissingArgument;
  }
  if (!lock->Lock(waitMs)) {
    std::fprintf(stderr, "veskactl: verify: %s\n", kBusyText);
    return kResultDistributionBusy;
  }
  if (const int result = GetLocalCacheDirectory(*cache)) return Fail(result, "verify");
  return kResultSuccess;
}

// verify --repair: the scrub of the configured folders numbered in a (all
// when none is).
int RepairCommand(const Args& a) {
  DWORD waitMs = CDistributeModulesThread::kDefaultLockWaitMs;
  CDistributionTargetManager list;
  list.loadTargets(nullptr);
  const std::vector<std::wstring> configured = list.targets();
  std::vector<std::wstring> folders;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // VerifyCommand only looks for the presence of --repair, so it may stand anywhere among the
    // arguments and is skipped here.
    if (a[i] == "--repair") continue;
    std::string waitError;
    if (ParseWait(a, &i, &waitMs, &waitError)) {
      if (!waitError.empty()) return UsageError("verify", waitError, kVerifyHelp);
      continue;
    }
    const std::string& n = a[i];
    // At most three digits, so std::stoul cannot overflow. A folder path is refused here too,
    // because repair works on configured folders only.
    if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos)
      return UsageError("verify", BadArgument(n), kVerifyHelp);
    const std::size_t number = std::stoul(n);
    // Numbers count from 1: with two folders configured, 1 and 2 are valid while 0 and 3 are
    // refused. The test for 0 also protects the subtraction below from wrapping around.
    if (number < 1 || number > configured.size()) {
      std::fprintf(stderr, "veskactl: verify: no delivery folder %s is configured\n", n.c_str());
      return kResultMissingArgument;
    }
    folders.push_back(configured[number - 1]);
  }
  // If nothing is configured either, the list stays empty and LockForVerify refuses it.
  if (folders.empty()) folders = configured;
  CMutexLock lock(kDistributionLockName);
  std::wstring cache;
  if (const int result = LockForVerify(folders, waitMs, &lock, &cache)) return result;
  LogTitle(L"Scrub Proccess");
  const CDeliveryFolderScrub scrub(cache, DeliveryRecordsFolder());
  int result = kResultSuccess;
  // A folder that fails does not stop the loop; the remaining ones are still scrubbed.
  for (const std::wstring& folder : folders) {
    std::vector<std::wstring> repaired;
    const int scrubbed = scrub.Scrub(folder, &repaired);
    // The differences are printed on failure as well, then marked "not repaired", so that the
    // output shows what was found.
    for (const std::wstring& line : repaired)
      std::printf("%s: %s %s\n", U8(folder).c_str(), scrubbed == kResultSuccess ? "repaired" : "not repaired",
                  U8(line).c_str());
    if (scrubbed != kResultSuccess) {
      std::fprintf(stderr, "veskactl: verify: %s: the repair failed (%d)\n", U8(folder).c_str(), scrubbed);
      // Keeps the first failure: results of 0, 17 and 14 in turn give the exit code 17.
      if (result == kResultSuccess) result = scrubbed;
    } else if (repaired.empty()) {
      std::printf("%s: ok\n", U8(folder).c_str());
    }
  }
  return result;
}

}  // namespace

// With --repair the plain arguments are numbers of configured folders; without it they are paths,
// which need not be configured.
int VerifyCommand(const Args& a) {
  if (std::find(a.begin(), a.end(), "--repair") != a.end()) return RepairCommand(a);
  std::vector<std::wstring> folders;
  DWORD waitMs = CDistributeModulesThread::kDefaultLockWaitMs;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string error;
    if (ParseWait(a, &i, &waitMs, &error)) {
      if (!error.empty()) return UsageError("verify", error, kVerifyHelp);
      continue;
    }
    // An empty argument would pass the test for '-' and be verified as a folder with an empty
    // path.
    if (a[i].empty()) return UsageError("verify", "a FOLDER is empty", kVerifyHelp);
    if (a[i][0] == '-') return UsageError("verify", BadArgument(a[i]), kVerifyHelp);
    folders.push_back(W(a[i]));
  }
  // Folders given on the command line replace the configured list; they are not added to it.
  if (folders.empty()) {
    CDistributionTargetManager list;
    list.loadTargets(nullptr);
    folders = list.targets();
  }
  // Declared at function level so that it stays in scope until every folder has been compared.
  CMutexLock lock(kDistributionLockName);
  std::wstring cache;
  if (const int result = LockForVerify(folders, waitMs, &lock, &cache)) return result;
  std::wstring settingsFile;
  CCommonSettingsManager().GetSettingsFilePath(settingsFile);
  const CDeliveryFolderVerifier verifier(cache, settingsFile);
  int result = kResultSuccess;
  for (const std::wstring& folder : folders) {
    std::size_t modules = 0;
    const std::vector<std::wstring> differences = verifier.Verify(folder, &modules);
    if (differences.empty()) {
      std::printf("%s: ok (%zu modules)\n", U8(folder).c_str(), modules);
      continue;
    }
    // Never set back, so one folder with differences decides the exit code even when later folders
    // are fine.
    result = kResultFailed;
    for (const std::wstring& d : differences) std::printf("%s: %s\n", U8(folder).c_str(), U8(d).c_str());
  }
  return result;
}
