// Delivery into three folders on a Samba share (a real smbd on loopback in
// a private network namespace, mounted with the FUSE SMB client smbnetfs),
// default 100 MB in 40 module folders (VESKA_BENCH_COPY_MB changes it),
// with the distribution run's own folder loop
// (CDistributeModulesThread::distributeUpdateModules):
//  - first delivery into empty folders, beside "cp -r" of the module
//    folders and the table into each folder followed by "sync -f";
//  - re-delivery with 1 of 40 modules changed in the cache, beside
//    "rsync -a" of the cache into each folder, and beside the full copy
//    every run made before identical module folders were left alone (the
//    same loop with every module changed).
// Prints the ratios peer time / our time (higher = faster), best of
// VESKA_BENCH_REPEAT runs (default 2). Needs root (network namespace, FUSE).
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

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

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
    std::printf("cache: %zu MB in %zu module folders, into %d folders on a Samba share (smbnetfs)\n", megabytes,
                cache.modules.size(), kFolders);
    std::vector<fs::path> folders;
    std::vector<std::wstring> list;
    for (int j = 0; j < kFolders; ++j) {
      folders.push_back(smb.Mounted() / ("delivery" + std::to_string(j)));
      list.push_back(platform::FromUtf8(folders.back().string()));
    }
    // Empties the folders through the server's disk (not timed).
    const auto emptyFolders = [&] {
      for (int j = 0; j < kFolders; ++j) {
        fs::remove_all(smb.Served() / ("delivery" + std::to_string(j)));
        fs::create_directories(smb.Served() / ("delivery" + std::to_string(j)));
      }
    };
    const auto ours = [&] { return veska_bench::ServeFolders(cache, list); };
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
    const auto rsync = [&] {
      bool ok = true;
      for (const fs::path& folder : folders) ok = ok && Shell("rsync -a " + Quoted(cache.folder) + "/ " + Quoted(folder) + "/");
      return ok;
    };

    double firstOurs = 1e100, firstCp = 1e100, againOurs = 1e100, againRsync = 1e100, againFull = 1e100;
    for (int r = 0; r < repeat; ++r) {
      emptyFolders();
      firstCp = std::min(firstCp, Timed(cpSync));
      emptyFolders();
      firstOurs = std::min(firstOurs, Timed(ours));
      // One module changed: ours, then rsync -a from the same state.
      veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r) % cache.modules.size()] / "Setup.exe").string(), 0);
      againOurs = std::min(againOurs, Timed(ours));
      veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r + 1) % cache.modules.size()] / "Setup.exe").string(), 0);
      Timed(rsync);  // brings the folders level with the cache once (rsync's own first copy)
      veska_fixtures::FlipByte((cache.modules[static_cast<std::size_t>(r + 2) % cache.modules.size()] / "Setup.exe").string(), 0);
      againRsync = std::min(againRsync, Timed(rsync));
      // Every module changed: the full copy every run made before.
      for (const fs::path& module : cache.modules) veska_fixtures::FlipByte((module / "Setup.exe").string(), 1);
      againFull = std::min(againFull, Timed(ours));
    }
    std::printf("first delivery:  ours %.2f s, cp -r + sync -f %.2f s\n", firstOurs, firstCp);
    std::printf("re-delivery (1 of %zu changed): ours %.2f s, rsync -a %.2f s, full copy %.2f s\n",
                cache.modules.size(), againOurs, againRsync, againFull);
    std::printf("ratio first delivery vs cp -r + sync (cp time / ours):  %.2f  goal >= 1.0: %s\n", firstCp / firstOurs,
                firstCp / firstOurs >= 1.0 ? "met" : "not met");
    std::printf("ratio re-delivery vs rsync -a (rsync time / ours):      %.2f  goal >= 1.0: %s\n",
                againRsync / againOurs, againRsync / againOurs >= 1.0 ? "met" : "not met");
    std::printf("ratio re-delivery vs the full copy (full / ours):       %.2f  goal >= 10: %s\n", againFull / againOurs,
                againFull / againOurs >= 10.0 ? "met" : "not met");
  }
  CKOVAApp::SetCurrent(nullptr);
  app.reset();
  fs::remove_all(work);
  return 0;
}
