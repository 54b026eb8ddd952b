// Serving a local cache into five delivery folders (default 100 MB in 40
// module folders and the table; VESKA_BENCH_COPY_MB changes the size) with
// the distribution run's own folder loop (CDistributeModulesThread::
// distributeUpdateModules: old table removed, module folders copied ahead
// and renamed into place, the file system flushed, the table last), side by
// side with "cp -r" of the module folders and the table into each delivery
// folder, without and with a "sync -f" of the folder after it. Prints the
// ratios cp time / our time (higher = faster). The work folder is below
// TMPDIR: its file system decides what cloning and flushing cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/module_cache.h"
#include "bench/support/repeated_ratio.h"
#include "common/base/settings.h"
#include "manager/app/kova_manager_app_services.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "platform/strformat.h"
#include "platform/sync.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 5;
constexpr int kModules = 40;
fs::path g_work;
std::unique_ptr<veska_bench::CModuleCache> g_cache;
double g_oursBest = 1e100;
double g_cpBest = 1e100;
double g_cpSyncBest = 1e100;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Fresh, empty delivery folders for one run.
std::vector<fs::path> Folders(const char* side) {
  std::vector<fs::path> folders;
  fs::remove_all(g_work / side);
  for (int j = 0; j < kFolders; ++j) {
    folders.push_back(g_work / side / ("delivery" + std::to_string(j)));
    fs::create_directories(folders.back());
  }
  return folders;
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    const auto folders = Folders("ours");
    std::vector<std::wstring> list;
    for (const fs::path& f : folders) list.push_back(platform::FromUtf8(f.string()));
    double seconds = 0;
    if (!veska_bench::ServeFolders(*g_cache, list, &seconds)) state.SkipWithError("a folder was not served");
    g_oursBest = std::min(g_oursBest, seconds);
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_cache->bytes) * kFolders);
}

// cp -r of every module folder and the table into each delivery folder;
// with sync, then "sync -f" of the folder, as our run flushes before the
// table goes in.
void CopyWithCp(benchmark::State& state, bool sync, double* best) {
  for (auto _ : state) {
    const auto folders = Folders("cp");
    auto t0 = std::chrono::steady_clock::now();
    for (const fs::path& folder : folders) {
      std::string cmd = "cp -r";
      for (const fs::path& module : g_cache->modules) cmd += " '" + module.string() + "'";
      cmd += " '" + (g_cache->folder / "DistributionInfo.tbl").string() + "' '" + folder.string() + "'";
      if (sync) cmd += " && sync -f '" + folder.string() + "'";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    }
    auto t1 = std::chrono::steady_clock::now();
    *best = std::min(*best, Seconds(t0, t1));
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_cache->bytes) * kFolders);
}

void BM_Cp(benchmark::State& state) { CopyWithCp(state, false, &g_cpBest); }
void BM_CpSync(benchmark::State& state) { CopyWithCp(state, true, &g_cpSyncBest); }

}  // namespace

int main(int argc, char** argv) {
  const char* mb = std::getenv("VESKA_BENCH_COPY_MB");
  const std::size_t megabytes = mb ? std::strtoul(mb, nullptr, 10) : 100;
  std::string tmpl = (fs::temp_directory_path() / "bench-copy-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  // Every folder of the run (cache, log, hives) below the work folder.
  ::setenv("VESKA_ROOT", (g_work / "root").c_str(), 1);
  auto app = std::make_unique<CKOVAManagerAppServices>();
  CKOVAApp::SetCurrent(app.get());
  g_cache = std::make_unique<veska_bench::CModuleCache>(megabytes, kModules);
  std::printf("cache: %zu MB in %d module folders, into %d delivery folders\n", megabytes, kModules, kFolders);

  benchmark::RegisterBenchmark("CopyCache/ours", BM_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("CopyCache/cp", BM_Cp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("CopyCache/cp+sync", BM_CpSync)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  std::vector<char*> args = veska_bench::DefaultArguments(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_oursBest < 1e100 && g_cpBest < 1e100 && g_cpSyncBest < 1e100) {
    const double plain = g_cpBest / g_oursBest, synced = g_cpSyncBest / g_oursBest;
    std::printf("ratio vs cp -r x5 (cp time / ours, best of runs): %.2f  goal >= 1.5: %s\n", plain,
                plain >= 1.5 ? "met" : "not met");
    std::printf("ratio vs cp -r + sync -f x5 (best of runs):        %.2f  goal >= 1.5: %s\n", synced,
                synced >= 1.5 ? "met" : "not met");
  }
  g_cache.reset();
  CKOVAApp::SetCurrent(nullptr);
  app.reset();
  fs::remove_all(g_work);
  return 0;
}
