// Delivery into three folders on a Samba share (a real smbd on loopback in
// a private network namespace, mounted with the FUSE SMB client smbnetfs)
// and into three local folders, default 100 MB in 40 module folders
// (VESKA_BENCH_COPY_MB changes it), with the distribution run's own folder
// loop (CDistributeModulesThread::distributeUpdateModules), each run as a
// new process starts it (no file hash remembered from the run before):
//  - first delivery into empty folders, beside "cp -r" of the module
//    folders and the table into each folder followed by "sync -f";
//  - re-delivery with 1 of 40 modules changed in the cache (the delivery
//    record spares reading the others), beside "rsync -a" of the cache
//    into each folder, and beside the full copy (the same loop with every
//    module changed);
//  - the scrub (veskactl verify --repair: every delivered file read and
//    compared, one module folder repaired) beside "rsync -a --checksum",
//    which reads both sides the same way.
// Prints the ratios peer time / our time (higher = faster), best of
// VESKA_BENCH_REPEAT runs (default 2). Needs root (network namespace, FUSE).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/module_cache.h"
#include "manager/app/kova_manager_app_services.h"
#include "manager/distribution/delivery_folder_scrub.h"
#include "manager/distribution/delivery_record_keeper.h"
#include "platform/folder_compare.h"
#include "platform/strformat.h"
#include "support/network_shares.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 3;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double Timed(const std::function<bool()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!run()) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return Seconds(t0, std::chrono::steady_clock::now());
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// rsync, also when it ends with 23 (some files not transferred): smbnetfs
// refuses now and then to rename the temp file rsync wrote (EBUSY), after
// all of its reading is done.
bool Rsync(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 23);
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void Ratio(const char* label, const char* what, double ratio, double goal) {
  std::printf("%-6s ratio %-44s %6.2f  goal >= %g: %s\n", label, what, ratio, goal, ratio >= goal ? "met" : "not met");
}

// The measurements into folders (seen by us at folders, by the server at
// sides, where they are emptied and changed behind our back).
void Measure(const char* label, const veska_bench::CModuleCache& cache, const std::vector<fs::path>& folders,
             const std::vector<fs::path>& sides, int repeat, bool shareGoals) {
  std::vector<std::wstring> list;
  for (const fs::path& f : folders) list.push_back(platform::FromUtf8(f.string()));
  const auto emptyFolders = [&] {
    for (const fs::path& side : sides) {
      fs::remove_all(side);
      fs::create_directories(side);
    }
  };
  const auto ours = [&] {
    platform::ForgetRememberedHashes();
    return veska_bench::ServeFolders(cache, list);
  };
  const auto cpSync = [&] {
    bool ok = true;
    for (const fs::path& folder : folders) {
      std::string command = "cp -r";
      for (const fs::path& module : cache.modules) command += " " + Quoted(module);
      command += " " + Quoted(cache.folder / "DistributionInfo.tbl") + " " + Quoted(folder);
      ok = ok && Shell(command + " && sync -f " + Quoted(folder));
    }
    return ok;
  };
  const auto rsync = [&](const char* options) {
    bool ok = true;
    for (const fs::path& folder : folders)
      ok = ok && Rsync(std::string("rsync ") + options + " " + Quoted(cache.folder) + "/ " + Quoted(folder) + "/");
    return ok;
  };
  const CDeliveryFolderScrub scrubber(platform::FromUtf8(cache.folder.string()), DeliveryRecordsFolder());
  const auto scrub = [&] {
    platform::ForgetRememberedHashes();
    std::vector<std::wstring> repaired, ids;
    for (const fs::path& module : cache.modules) ids.push_back(platform::FromUtf8(module.filename().string()));
    bool ok = true;
    for (const std::wstring& folder : list) ok = ok && scrubber.Scrub(folder, ids, &repaired) == 0;
    return ok;
  };
  // One delivered module file changed on the server's side (not timed).
  const auto changeBehind = [&](int r) {
    for (const fs::path& side : sides)
      veska_fixtures::FlipByte((side / cache.modules[static_cast<std::size_t>(r) % cache.modules.size()].filename() /
                                "readme0.txt")
                                   .string(),
                               0);
  };

  double firstOurs = 1e100, firstCp = 1e100, againOurs = 1e100, againRsync = 1e100, againFull = 1e100,
         scrubOurs = 1e100, scrubRsync = 1e100;
  for (int r = 0; r < repeat; ++r) {
    emptyFolders();
    firstCp = std::min(firstCp, Timed(cpSync));
    emptyFolders();
    firstOurs = std::min(firstOurs, Timed(ours));
    // One module changed: ours, then rsync -a from the same state.
    veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r) % cache.modules.size()] / "Setup.exe").string(), 0);
    againOurs = std::min(againOurs, Timed(ours));
    veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r + 1) % cache.modules.size()] / "Setup.exe").string(), 0);
    Timed([&] { return rsync("-a"); });  // brings the folders level with the cache once (rsync's own first copy)
    veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r + 2) % cache.modules.size()] / "Setup.exe").string(), 0);
    againRsync = std::min(againRsync, Timed([&] { return rsync("-a"); }));
    // The scrub against rsync --checksum, each finding one file changed behind its back.
    changeBehind(r);
    scrubOurs = std::min(scrubOurs, Timed(scrub));
    changeBehind(r + 1);
    scrubRsync = std::min(scrubRsync, Timed([&] { return rsync("-a --checksum"); }));
    // Every module changed: the full copy every run made before.
    for (const fs::path& module : cache.modules) veska_fixtures::FlipByte((module / "Setup.exe").string(), 1);
    againFull = std::min(againFull, Timed(ours));
  }
  std::printf("%s: first delivery: ours %.2f s, cp -r + sync -f %.2f s\n", label, firstOurs, firstCp);
  std::printf("%s: re-delivery (1 of %zu changed): ours %.2f s, rsync -a %.2f s, full copy %.2f s\n", label,
              cache.modules.size(), againOurs, againRsync, againFull);
  std::printf("%s: scrub: ours %.2f s, rsync -a --checksum %.2f s\n", label, scrubOurs, scrubRsync);
  Ratio(label, "first delivery vs cp -r + sync (cp / ours)", firstCp / firstOurs, 1.0);
  Ratio(label, "re-delivery vs rsync -a (rsync / ours)", againRsync / againOurs, 1.0);
  if (shareGoals) {
    Ratio(label, "re-delivery vs the full copy (full / ours)", againFull / againOurs, 10.0);
  } else {
    std::printf("%-6s ratio %-44s %6.2f\n", label, "re-delivery vs the full copy (full / ours)", againFull / againOurs);
  }
  Ratio(label, "scrub vs rsync -a --checksum (rsync / ours)", scrubRsync / scrubOurs, 1.0);
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::puts("skipped: needs root (smbd in a network namespace, a FUSE mount)");
    return 0;
  }
  const char* mb = std::getenv("VESKA_BENCH_COPY_MB");
  const std::size_t megabytes = mb ? std::strtoul(mb, nullptr, 10) : 100;
  const char* repeatText = std::getenv("VESKA_BENCH_REPEAT");
  const int repeat = std::max(1, repeatText ? std::atoi(repeatText) : 2);
  std::string tmpl = (fs::temp_directory_path() / "bench-share-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path work = tmpl;
  ::setenv("VESKA_ROOT", (work / "root").c_str(), 1);
  auto app = std::make_unique<CKOVAManagerAppServices>();
  CKOVAApp::SetCurrent(app.get());
  {
    veska_test::SambaShare smb(work / "smb");
    if (!smb.Start()) {
      std::printf("skipped: %s\n", smb.error.c_str());
      return 0;
    }
    const veska_bench::CModuleCache cache(megabytes, 40);
    std::printf("cache: %zu MB in %zu module folders, into %d folders on a Samba share (smbnetfs) and %d local ones\n",
                megabytes, cache.modules.size(), kFolders, kFolders);
    std::vector<fs::path> shared, served, local;
    for (int j = 0; j < kFolders; ++j) {
      shared.push_back(smb.Mounted() / ("delivery" + std::to_string(j)));
      served.push_back(smb.Served() / ("delivery" + std::to_string(j)));
      local.push_back(work / "local" / ("delivery" + std::to_string(j)));
    }
    Measure("share", cache, shared, served, repeat, true);
    Measure("local", cache, local, local, repeat, false);
  }
  CKOVAApp::SetCurrent(nullptr);
  app.reset();
  fs::remove_all(work);
  return 0;
}
