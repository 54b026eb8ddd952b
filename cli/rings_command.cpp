// veskactl history, halt, resume, promote, rollback, unpin and folders ring:
// kept generations, the pilot ring and its soak, rollbacks and the halt.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli_common.h"
#include "cli/status_metrics.h"
#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/generation_delivery.h"

using namespace cli;

const char kHistoryHelp[] =
    "usage: veskactl history [--json]\n"
    "The kept generations, oldest first: each set of modules a distribution\n"
    "wrote into the local cache, with its number, the time it was made, its\n"
    "modules (id, key, name, version) and the delivery folders that hold it.\n"
    "--json prints an array of {\"number\", \"time\", \"modules\": [{\"id\", \"key\",\n"
    "\"name\", \"version\"}], \"folders\": [{\"number\", \"path\", \"pinned\"}]}.\n";

const char kHaltHelp[] =
    "usage: veskactl halt [--rollback] [--wait SECONDS]\n"
    "Stops every delivery: from now on every distribution (the tool's and\n"
    "veskactl's) and every promotion refuses to touch a delivery folder (exit\n"
    "40; \"distribute --if-changed\" prints \"halted\" and exits 0) until\n"
    "\"veskactl resume\". --rollback also rolls every delivery folder back to the\n"
    "generation before the newest and pins it there (see rollback).\n";

const char kResumeHelp[] =
    "usage: veskactl resume [--wait SECONDS]\n"
    "Lifts the halt set by \"veskactl halt\".\n";

const char kPromoteHelp[] =
    "usage: veskactl promote [--now] [--wait SECONDS] [--metrics-file PATH]\n"
    "Delivers into every broad delivery folder (not pinned) the generation that\n"
    "every pilot folder holds whole, once the pilot folders have held it for\n"
    "SoakHours (section RINGS of VESKAManagerSettings.ini, default 24); --now\n"
    "does not wait for the soak. Says what it delivered, or that nothing was due\n"
    "and when the next promotion is due. Exit code: 0 when it delivered or\n"
    "nothing was due; 40 when deliveries are halted; else the result of the\n"
    "first folder that failed, as distribute (the other folders are served).\n"
    "--metrics-file PATH (or the machine setting MetricsFile): afterwards the\n"
    "state in the Prometheus text format, as veskactl status --prometheus.\n";

const char kRollbackHelp[] =
    "usage: veskactl rollback [--to GENERATION] [--wait SECONDS] [N...]\n"
    "Re-points delivery folders N (default: every one) to a kept generation\n"
    "(default: the one before the generation each folder holds): its module\n"
    "folders are delivered from the local cache where they are missing or\n"
    "differ, then its table is written last, as a distribution writes it. The\n"
    "folders are then pinned: no distribution and no promotion changes them\n"
    "until \"veskactl unpin\". A generation whose module folder in the local\n"
    "cache is missing or altered is refused before any folder is touched.\n"
    "Exit code: 0; 2 for an unknown folder or generation; 1 when the generation\n"
    "is not whole; else the result of the first folder that failed.\n";

const char kUnpinHelp[] =
    "usage: veskactl unpin [--wait SECONDS] N...\n"
    "Lets distributions and promotions serve delivery folders N again after a\n"
    "rollback.\n";

namespace {

// Seconds since 1970 in UTC, the unit in which halts and deliveries are recorded here and in which
// a promotion's due time is compared.
std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The time is shown in UTC whatever the zone of the machine: 0 becomes 1970-01-01T00:00:00Z.
std::string Iso(std::int64_t t) {
  return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(Qt::ISODate).toStdString();
}

// The order matters: a folder's place in this list plus one is the number N the user types and
// sees. The list is loaded afresh on each call.
std::vector<std::wstring> ConfiguredFolders() {
  CDistributionTargetManager list;
  list.loadTargets(nullptr);
  return list.targets();
}

// For messages: generations 3, 4 and 7 give "3, 4, 7", and an empty list gives "none".
std::string KeptText(const std::vector<CGeneration>& kept) {
  std::string out;
  for (const CGeneration& g : kept) out += (out.empty() ? "" : ", ") + std::to_string(g.number);
  return out.empty() ? "none" : out;
}

// The options every command here takes: --wait and, per command, flags
// (--json, --now, --rollback) and --to G; the rest are positional.
struct Options {
  DWORD waitMs = CDistributeModulesThread::kDefaultLockWaitMs;
  std::vector<std::string> flags;
  std::string to;
  bool toGiven = false;
  std::vector<std::string> positional;
};

// On false, *code holds the exit code and the usage error has been reported, so callers just
// return it. On true, *code is unchanged. Known options are tried before the check for a leading
// dash, which is what turns the remaining dashed words into errors.
bool Parse(const Args& a, const std::vector<std::string>& allowedFlags, bool allowTo, bool takesFolders,
           const char* command, const char* help, Options* o, int* code) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string waitError;
    if (ParseWait(a, &i, &o->waitMs, &waitError)) {
      // ParseWait has moved i past what it took. It returns true for a bad value too, and then the
      // text is not empty.
      if (waitError.empty()) continue;
      *code = UsageError(command, waitError, help);
      return false;
    }
    if (allowTo && a[i] == "--to") {
      if (i + 1 >= a.size()) {
        *code = UsageError(command, "--to needs a GENERATION", help);
        return false;
      }
      // The value is taken as it stands, even with a leading dash; RollbackCommand checks that it
      // is a number. If --to is repeated, the last one counts.
      o->to = a[++i];
      o->toGiven = true;
    } else if (std::find(allowedFlags.begin(), allowedFlags.end(), a[i]) != allowedFlags.end()) {
      o->flags.push_back(a[i]);
    } else if (!a[i].empty() && a[i][0] == '-') {
      *code = UsageError(command, "unknown option " + a[i], help);
      return false;
    } else {
      o->positional.push_back(a[i]);
    }
  }
  // An empty argument has no dash and so lands among the positional ones; commands without folders
  // refuse it here.
  if (!takesFolders && !o->positional.empty()) {
    *code = UsageError(command, "unexpected argument " + o->positional[0], help);
    return false;
  }
  return true;
}

bool Has(const Options& o, const char* flag) { return std::find(o.flags.begin(), o.flags.end(), flag) != o.flags.end(); }

// Delivery folder numbers (1 to the number set) as paths; false after saying
// which is wrong and which exist.
bool FolderPaths(const char* command, const std::vector<std::string>& numbers, const std::vector<std::wstring>& folders,
                 std::vector<std::wstring>* out) {
  for (const std::string& text : numbers) {
    // Just one digit is accepted, so "01" and "12" are refused. The comparison works on characters
    // and holds as long as kMaxDistributionTargets is at most 9.
    const bool digit = text.size() == 1 && text[0] >= '1' && text[0] <= '0' + kMaxDistributionTargets;
    const std::size_t n = digit ? static_cast<std::size_t>(text[0] - '0') : 0;
    // n is 0 for text that is no valid digit. A valid digit can still be too high: with two
    // folders set, "3" passes the first test and stops here.
    if (n == 0 || n > folders.size()) {
      std::string set;
      for (std::size_t i = 0; i < folders.size(); ++i) set += (set.empty() ? "" : ", ") + std::to_string(i + 1);
      std::fprintf(stderr, "veskactl %s: no delivery folder %s (folders 1 to %d; set now: %s)\n", command,
                   text.c_str(), kMaxDistributionTargets, set.empty() ? "none" : set.c_str());
      return false;
    }
    // Paths come out in the order of the arguments, repeats included, so index i means the same
    // folder in both lists. UnpinCommand relies on that for its messages.
    out->push_back(folders[n - 1]);
  }
  return true;
}

// The distribution lock, or 29 after saying so.
bool Lock(CMutexLock& lock, const char* command, DWORD waitMs) {
  // The lock object belongs to the caller, which must keep it in scope for as long as it reads and
  // changes the ring state.
  if (lock.Lock(waitMs)) return true;
  std::fprintf(stderr, "veskactl %s: %s\n", command, kBusyText);
  return false;
}

// Gives the number the user knows the folder by, counted from 1, or 0 when the path is not in the
// list. Paths are compared as exact strings.
int NumberOf(const std::vector<std::wstring>& folders, const std::wstring& path) {
  const auto it = std::find(folders.begin(), folders.end(), path);
  return it == folders.end() ? 0 : static_cast<int>(it - folders.begin()) + 1;
}

// Rolls folders back (to: 0 = each one's generation before the one it
// holds) and pins them. Used by rollback and halt --rollback.
int RollBack(const char* command, const std::vector<std::wstring>& folders, const std::vector<std::wstring>& all,
             int to) {
  // Both callers hold the distribution lock at this point. Work goes in three passes: choose a
  // generation for each folder, check that the chosen ones are whole, then deliver. The first two
  // passes write nothing, so a refusal leaves the folders as they were.
  std::wstring cache;
  if (const int result = GetLocalCacheDirectory(cache)) return Fail(result, command);
  // Gets all configured folders, even when only some are rolled back; the same list gives the
  // numbers in the messages.
  CGenerationDelivery delivery(all, cache);
  const CDeliveryRings& rings = delivery.rings();
  const std::vector<CGeneration> kept = rings.Generations();
  // Returns a pointer into kept, and targets stores such pointers, so kept must stay unchanged
  // until the last delivery.
  const auto find = [&](int number) -> const CGeneration* {
    for (const CGeneration& g : kept) {
      if (g.number == number) return &g;
    }
    return nullptr;
  };
  if (to > 0 && !find(to)) {
    std::fprintf(stderr, "veskactl %s: generation %d is not kept (kept: %s)\n", command, to, KeptText(kept).c_str());
    return kResultMissingArgument;
  }
  // Each folder's target, all checked before any folder is touched.
  std::vector<const CGeneration*> targets;
  for (const std::wstring& folder : folders) {
    int number = to;
    if (number == 0) {
      const int held = rings.Folder(folder).generation;
      // A folder with no recorded generation is treated as if it held the newest one, so it goes
      // to the one before that.
      const int from = held > 0 ? held : rings.NewestGeneration();
      // Generations come oldest first, so the last match is the nearest older one. With 3, 5 and 6
      // kept, a folder at 6 passes 3 and ends at 5, and a folder at 3 finds none and keeps 0. The
      // generation held need not be kept itself: a folder at 4 goes to 3.
      for (const CGeneration& g : kept) {
        if (g.number < from) number = g.number;
      }
      // One folder without an older generation refuses the whole command, also for folders that do
      // have one.
      if (number == 0) {
        std::fprintf(stderr, "veskactl %s: folder %d %s holds %s and no kept generation is older (kept: %s)\n",
                     command, NumberOf(all, folder), U8(folder).c_str(),
                     held > 0 ? ("generation " + std::to_string(held)).c_str() : "no generation",
                     KeptText(kept).c_str());
        return kResultMissingArgument;
      }
    }
    // Cannot be null: a given number was looked up above, and a chosen one was read from kept.
    targets.push_back(find(number));
  }
  // All targets are checked before the first delivery, so a damaged module folder in the cache is
  // found while no folder has been changed yet.
  for (const CGeneration* g : targets) {
    std::wstring what;
    if (!delivery.IsWhole(*g, &what)) {
      std::fprintf(stderr, "veskactl %s: generation %d cannot be delivered: %s; no folder was touched\n", command,
                   g->number, U8(what).c_str());
      return kResultFailed;
    }
  }
  int first = kResultSuccess;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The pin keeps the next distribution or promotion from bringing back the generation that was
    // just rolled away.
    const int result = delivery.Deliver(folders[i], *targets[i], /*pin=*/true, Now());
    std::printf("folder %d %s: generation %d, pinned: %s (%d)\n", NumberOf(all, folders[i]), U8(folders[i]).c_str(),
                targets[i]->number, ResultCodeText(result), result);
    // Later folders are still served after a failure, and the first failure becomes the exit code.
    // Results 0, 17, 1 for three folders give 17.
    if (result != kResultSuccess && first == kResultSuccess) first = result;
  }
  return first;
}

}  // namespace

// Only reads, and takes no distribution lock, so it answers while a distribution is running. Each
// generation is prepared both as JSON and as text, and --json chooses which of the two is used.
int HistoryCommand(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {"--json"}, false, false, "history", kHistoryHelp, &o, &code)) return code;
  const bool json = Has(o, "--json");
  const std::vector<std::wstring> folders = ConfiguredFolders();
  const CDeliveryRings rings;
  QJsonArray list;
  for (const CGeneration& g : rings.Generations()) {
    std::string table;
    rings.ReadTable(g.number, &table);
    const std::vector<CTableModule> modules = TableModules(table);
    QJsonArray moduleArray, folderArray;
    std::string moduleText, folderText;
    for (const CTableModule& m : modules) {
      moduleArray.append(QJsonObject{{"id", QString::fromStdWString(m.id)},
                                     {"key", QString::fromStdWString(m.key)},
                                     {"name", QString::fromStdWString(m.name)},
                                     {"version", QString::fromStdWString(m.version)}});
      moduleText += "  " + U8(m.id) + "  " + U8(m.key) + "  " + U8(m.name) +
                    (m.version.empty() ? "" : "  " + U8(m.version)) + "\n";
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const CFolderRing r = rings.Folder(folders[i]);
      // A folder records a single generation, so it is listed under that one. A generation that no
      // folder holds is still shown, with "-" in the text form and an empty array in JSON.
      if (r.generation != g.number) continue;
      folderArray.append(QJsonObject{
          {"number", static_cast<int>(i + 1)}, {"path", QString::fromStdWString(folders[i])}, {"pinned", r.pinned}});
      // Folders 1 and 3, the second one pinned, read "1, 3 (pinned)".
      folderText += (folderText.empty() ? "" : ", ") + std::to_string(i + 1) + (r.pinned ? " (pinned)" : "");
    }
    if (json) {
      list.append(QJsonObject{{"number", g.number},
                              {"time", QString::fromStdString(Iso(g.time))},
                              {"modules", moduleArray},
                              {"folders", folderArray}});
    } else {
      std::printf("generation %d  %s  held by: %s\n%s", g.number, Iso(g.time).c_str(),
                  folderText.empty() ? "-" : folderText.c_str(), moduleText.c_str());
    }
  }
  // JSON is printed in one piece after the loop, because the array must be complete; the text form
  // has been printed generation by generation. With nothing kept, the output is an empty array.
  if (json) std::fputs(QJsonDocument(list).toJson(QJsonDocument::Indented).constData(), stdout);
  return kResultSuccess;
}

// The halt is recorded before a rollback is tried, so deliveries stay stopped even when the
// rollback is refused or fails.
int HaltCommand(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {"--rollback"}, false, false, "halt", kHaltHelp, &o, &code)) return code;
  CMutexLock lock(kDistributionLockName);
  // When the lock is not free in time the command ends here and no halt has been set.
  if (!Lock(lock, "halt", o.waitMs)) return kResultDistributionBusy;
  CDeliveryRings rings;
  std::int64_t since = 0;
  // A second halt keeps the first one's time and writes nothing, but can still go on to
  // --rollback.
  if (!rings.IsHalted(&since)) {
    if (!rings.SetHalted(true, Now())) return Fail(kResultSettingsWriteFailed, "halt");
    LogWarn(L"[halt]Deliveries are halted.");
    since = Now();
  }
  std::printf("halted since %s\n", Iso(since).c_str());
  if (!Has(o, "--rollback")) return kResultSuccess;
  // Back to the last generation delivered before the newest one.
  int to = 0;
  // Takes the highest number below the newest: 4, 6 and 7 give 6. All folders go to this same
  // generation, unlike a plain rollback, where each one steps back from what it holds.
  for (const CGeneration& g : rings.Generations()) {
    if (g.number < rings.NewestGeneration()) to = g.number;
  }
  // The exit code reports only that there was nothing to roll back to; the halt set above remains.
  if (to == 0) {
    std::fprintf(stderr, "veskactl halt: no kept generation is older than the newest (%d); nothing rolled back\n",
                 rings.NewestGeneration());
    return kResultMissingArgument;
  }
  const std::vector<std::wstring> folders = ConfiguredFolders();
  // The same list serves twice: as the folders to roll back and as the list their numbers come
  // from.
  return RollBack("halt", folders, folders, to);
}

int ResumeCommand(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {}, false, false, "resume", kResumeHelp, &o, &code)) return code;
  CMutexLock lock(kDistributionLockName);
  if (!Lock(lock, "resume", o.waitMs)) return kResultDistributionBusy;
  CDeliveryRings rings;
  // Resuming when nothing is halted counts as success, so a script can repeat it.
  if (!rings.IsHalted()) {
    std::puts("not halted");
    return kResultSuccess;
  }
  // Only the halt is lifted. Folders pinned by "halt --rollback" stay pinned until they are
  // unpinned.
  if (!rings.SetHalted(false, Now())) return Fail(kResultSettingsWriteFailed, "resume");
  LogInfo(L"[resume]Deliveries are resumed.");
  std::puts("resumed");
  return kResultSuccess;
}

namespace {

// Having nothing to do is success here: waiting for pilots, broad folders already served and a
// soak still running all return kResultSuccess with a line saying which. Nothing is delivered
// until the halt, the plan, the due time and the wholeness of the generation have been checked, in
// that order.
int Promote(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {"--now"}, false, false, "promote", kPromoteHelp, &o, &code)) return code;
  CMutexLock lock(kDistributionLockName);
  if (!Lock(lock, "promote", o.waitMs)) return kResultDistributionBusy;
  std::wstring cache;
  if (const int result = GetLocalCacheDirectory(cache)) return Fail(result, "promote");
  const std::vector<std::wstring> folders = ConfiguredFolders();
  CGenerationDelivery delivery(folders, cache);
  std::int64_t since = 0;
  // Read under the lock, which HaltCommand takes as well, so a halt cannot come in between this
  // check and the deliveries.
  if (delivery.rings().IsHalted(&since)) {
    std::fprintf(stderr, "veskactl promote: deliveries are halted since %s (veskactl resume)\n", Iso(since).c_str());
    return kResultHalted;
  }
  const CPromotionPlan plan = delivery.PlanPromotion();
  // Text in waitingFor means that no generation is ready to promote, so it is looked at before the
  // folders and the due time.
  if (!plan.waitingFor.empty()) {
    std::printf("nothing to promote: %s\n", U8(plan.waitingFor).c_str());
    return kResultSuccess;
  }
  // The plan's broad list holds the folders still to be served; when it is empty, they have the
  // generation already.
  if (plan.broad.empty()) {
    std::printf("nothing to promote: every broad folder holds generation %d\n", plan.generation);
    return kResultSuccess;
  }
  const bool now = Has(o, "--now");
  // The due second itself counts as due: with due at 1000, a run at 999 waits and one at 1000
  // delivers. --now skips this wait only; a halt or a missing module folder still stops the
  // promotion.
  if (!now && Now() < plan.due) {
    std::printf("nothing promoted: generation %d is due for the broad folders at %s\n", plan.generation,
                Iso(plan.due).c_str());
    return kResultSuccess;
  }
  CGeneration g;
  delivery.rings().FindGeneration(plan.generation, &g);
  std::wstring what;
  // Checked once for all folders, since they get the same generation, and before the first of them
  // is written.
  if (!delivery.IsWhole(g, &what)) {
    std::fprintf(stderr, "veskactl promote: generation %d cannot be delivered: %s; no folder was touched\n",
                 g.number, U8(what).c_str());
    return kResultFailed;
  }
  LogInfo(L"[promote]Generation %d to the broad folders%s.", g.number, now ? L" (--now)" : L"");
  int first = kResultSuccess;
  for (const std::wstring& folder : plan.broad) {
    // Not pinned, so that later distributions and promotions go on serving the folder.
    const int result = delivery.Deliver(folder, g, /*pin=*/false, Now());
    std::printf("folder %d %s: generation %d: %s (%d)\n", NumberOf(folders, folder), U8(folder).c_str(), g.number,
                ResultCodeText(result), result);
    // As in RollBack, the remaining folders are served and the first failure is what the command
    // returns.
    if (result != kResultSuccess && first == kResultSuccess) first = result;
  }
  return first;
}

}  // namespace

// Wraps Promote so that the metrics are written at one place, whichever of its many returns was
// taken. They show the state after the promotion, also when it was halted, busy or failed.
int PromoteCommand(const Args& a) {
  std::string metricsFile;
  Args rest;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The metrics option is taken out first because Promote's parser would refuse it as unknown.
    // The other arguments keep their order.
    if (!ParseMetricsFile(a, &i, &metricsFile)) rest.push_back(a[i]);
  }
  // The lock is a local of Promote, so its scope has ended before the metrics are written. A
  // result of kResultMissingArgument writes none.
  const int result = Promote(rest);
  // The promotion's own result stands, whether the metrics could be written or not.
  if (result != kResultMissingArgument) WriteStatusMetrics("promote", metricsFile);
  return result;
}

int RollbackCommand(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {}, true, true, "rollback", kRollbackHelp, &o, &code)) return code;
  int to = 0;
  if (o.toGiven) {
    // The tests run in this order for a reason: std::stoi throws on text without digits and on
    // values beyond int, and nine digits, at most 999999999, fit. Zero is refused because RollBack
    // reads 0 as "the one before"; "007" is taken as 7.
    if (o.to.empty() || o.to.size() > 9 || o.to.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(o.to) == 0) {
      std::fprintf(stderr, "veskactl rollback: no generation %s (kept: %s)\n", o.to.c_str(),
                   KeptText(CDeliveryRings().Generations()).c_str());
      return kResultMissingArgument;
    }
    to = std::stoi(o.to);
  }
  const std::vector<std::wstring> all = ConfiguredFolders();
  std::vector<std::wstring> folders;
  // Folder numbers are checked before the lock is asked for, so a mistyped one is reported at once
  // and not after the wait.
  if (!FolderPaths("rollback", o.positional, all, &folders)) return kResultMissingArgument;
  // No numbers given means all configured folders; FolderPaths left the list empty in that case.
  if (o.positional.empty()) folders = all;
  if (folders.empty()) {
    std::fputs("veskactl rollback: no delivery folder is configured\n", stderr);
    return kResultMissingArgument;
  }
  CMutexLock lock(kDistributionLockName);
  if (!Lock(lock, "rollback", o.waitMs)) return kResultDistributionBusy;
  // Whether the generation is kept is decided in there, under the lock, since a distribution that
  // ran during the wait may have changed the set.
  return RollBack("rollback", folders, all, to);
}

int UnpinCommand(const Args& a) {
  Options o;
  int code = 0;
  if (!Parse(a, {}, false, true, "unpin", kUnpinHelp, &o, &code)) return code;
  // Unlike rollback, there is no default to all folders: the ones to unpin must be named.
  if (o.positional.empty()) return UsageError("unpin", "no folder N given", kUnpinHelp);
  const std::vector<std::wstring> all = ConfiguredFolders();
  std::vector<std::wstring> folders;
  if (!FolderPaths("unpin", o.positional, all, &folders)) return kResultMissingArgument;
  CMutexLock lock(kDistributionLockName);
  if (!Lock(lock, "unpin", o.waitMs)) return kResultDistributionBusy;
  CDeliveryRings rings;
  std::string pinned;
  // Collected over all folders, not just the named ones, so that the error below can show which
  // could be unpinned.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (rings.Folder(all[i]).pinned) pinned += (pinned.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  // A first pass that changes nothing: "unpin 1 2" with folder 2 not pinned leaves folder 1 pinned
  // as well.
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (rings.Folder(folders[i]).pinned) continue;
    std::fprintf(stderr, "veskactl unpin: folder %s is not pinned (pinned: %s)\n", o.positional[i].c_str(),
                 pinned.empty() ? "none" : pinned.c_str());
    return kResultMissingArgument;
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The record is read, changed and written back whole, so the folder keeps its ring and its
    // generation.
    CFolderRing r = rings.Folder(folders[i]);
    r.pinned = false;
    // A failed write ends the command at that folder; those before it are already unpinned and
    // have been printed.
    if (!rings.SetFolder(folders[i], r, all)) return Fail(kResultSettingsWriteFailed, "unpin");
    std::printf("folder %s %s: unpinned\n", o.positional[i].c_str(), U8(folders[i]).c_str());
  }
  return kResultSuccess;
}

// Sets the ring of one folder and prints nothing on success. The ring word is checked before the
// folder number, and both before the lock is taken.
int FolderRingCommand(const std::vector<std::string>& args, const char* help) {
  // args: N pilot|broad
  if (args.size() != 2) return UsageError("folders", "ring needs N and pilot or broad", help);
  if (args[1] != "pilot" && args[1] != "broad")
    return UsageError("folders", "no ring " + args[1] + ": pilot or broad", help);
  const std::vector<std::wstring> all = ConfiguredFolders();
  std::vector<std::wstring> folders;
  // Given one number, a true result means exactly one path, so folders[0] exists below.
  if (!FolderPaths("folders ring", {args[0]}, all, &folders)) return kResultMissingArgument;
  CMutexLock lock(kDistributionLockName);
  // This command has no --wait option, so the default wait applies.
  if (!Lock(lock, "folders ring", CDistributeModulesThread::kDefaultLockWaitMs)) return kResultDistributionBusy;
  CDeliveryRings rings;
  CFolderRing r = rings.Folder(folders[0]);
  // Only the pilot mark changes; the generation and the pin read just before are written back as
  // they were. A word other than "pilot" can only be "broad" here.
  r.pilot = args[1] == "pilot";
  if (!rings.SetFolder(folders[0], r, all)) return Fail(kResultSettingsWriteFailed, "folders ring");
  return kResultSuccess;
}
