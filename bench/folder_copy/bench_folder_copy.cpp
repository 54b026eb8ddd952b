// Copying a local cache into five delivery folders (default 100 MB in 40
// module folders; set VESKA_BENCH_COPY_MB to change it): our whole-folder
// copies (copy_file_range, each folder renamed into place, one flush of the
// file system per delivery folder) side by side with "cp -r" of the module
// folders into each delivery folder, without and with a "sync -f" of the
// folder. Prints the ratios cp time / our time (higher = faster). The work
// folder is below TMPDIR: the file system there decides what flushing costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/repeated_ratio.h"
#include "platform/folder_copy.h"
#include "platform/strformat.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 5;
constexpr int kModules = 40;
fs::path g_work;
std::vector<fs::path> g_modules;
std::size_t g_bytes = 0;
double g_oursBest = 1e100;
double g_cpBest = 1e100;
double g_cpSyncBest = 1e100;

void MakeCache(std::size_t megabytes) {
  std::mt19937_64 rng(42);
  const std::size_t perModule = (megabytes << 20) / kModules;
  for (int m = 0; m < kModules; ++m) {
    const fs::path dir = g_work / "cache" / ("00010000000000" + std::to_string(10 + m));
    fs::create_directories(dir);
    // An installer, a few small files.
    std::string data(perModule, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(dir / "Setup.exe", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    for (int f = 0; f < 3; ++f) std::ofstream(dir / ("readme" + std::to_string(f) + ".txt")) << "module " << m << "\n";
    g_modules.push_back(dir);
    g_bytes += perModule;
  }
}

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
    auto t0 = std::chrono::steady_clock::now();
    // As a delivery folder is served: the copies, then one flush before
    // the table would go in.
    for (const fs::path& folder : folders) {
      for (const fs::path& module : g_modules)
        if (platform::CopyFolderReplacing(platform::FromUtf8(module.string()),
                                          platform::FromUtf8((folder / module.filename()).string()),
                                          /*flush=*/false) != ERROR_SUCCESS)
          state.SkipWithError("copy failed");
      platform::FlushFileSystemOf(platform::FromUtf8(folder.string()));
    }
    auto t1 = std::chrono::steady_clock::now();
    g_oursBest = std::min(g_oursBest, Seconds(t0, t1));
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes) * kFolders);
}

// cp -r of every module folder into each delivery folder; with sync, then
// "sync -f" of the folder, as our copy flushes before a table would go in.
void CopyWithCp(benchmark::State& state, bool sync, double* best) {
  for (auto _ : state) {
    const auto folders = Folders("cp");
    auto t0 = std::chrono::steady_clock::now();
    for (const fs::path& folder : folders) {
      std::string cmd = "cp -r";
      for (const fs::path& module : g_modules) cmd += " '" + module.string() + "'";
      cmd += " '" + folder.string() + "'";
      if (sync) cmd += " && sync -f '" + folder.string() + "'";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    }
    auto t1 = std::chrono::steady_clock::now();
    *best = std::min(*best, Seconds(t0, t1));
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_bytes) * kFolders);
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
  MakeCache(megabytes);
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
    std::printf("ratio (cp -r / ours, best of runs): %.2f  (goal >= 1.5)\n", g_cpBest / g_oursBest);
    std::printf("ratio (cp -r + sync -f / ours, best of runs): %.2f\n", g_cpSyncBest / g_oursBest);
  }
  fs::remove_all(g_work);
  return 0;
}
