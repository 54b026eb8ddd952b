// For the delivery benchmarks: a local cache of module folders made of
// random data (an installer and three small files each, and a table), and
// the distribution run's own folder loop serving it into delivery folders.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/base/settings.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "platform/strformat.h"
#include "platform/sync.h"

namespace veska_bench {

struct CModuleCache {
  // Fills the local cache of the current application (VESKA_ROOT).
  CModuleCache(std::size_t megabytes, int count) {
    std::wstring cache;
    GetLocalCacheDirectory(cache);
    folder = platform::ToUtf8(cache);
    std::mt19937_64 rng(42);
    const std::size_t perModule = (megabytes << 20) / static_cast<std::size_t>(count);
    for (int m = 0; m < count; ++m) {
      CUpdateInfoElement module;
      module.SetId(0x0001000000000010ull + static_cast<std::uint64_t>(m));
      const std::filesystem::path dir = folder / platform::ToUtf8(module.GetIdText());
      std::filesystem::create_directories(dir);
      std::string data(perModule, '\0');
      for (auto& c : data) c = static_cast<char>(rng());
      std::ofstream(dir / "Setup.exe", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
      for (int f = 0; f < 3; ++f) std::ofstream(dir / ("readme" + std::to_string(f) + ".txt")) << "module " << m << "\n";
      elements.push_back(module);
      modules.push_back(dir);
      bytes += perModule;
    }
    std::ofstream(folder / "DistributionInfo.tbl") << std::string(4096, 't');
  }
  std::filesystem::path folder;
  std::vector<CUpdateInfoElement> elements;
  std::vector<std::filesystem::path> modules;
  std::size_t bytes = 0;
};

// The folder step of a run, on the run's worker thread, timed there.
class CFolderStepOnly : public CDistributeModulesThread {
 public:
  ~CFolderStepOnly() override { stop(); }
  int executeDistributionMain() override {
    std::vector<CUpdateInfoElement>& list = *getModuleList();
    const int n = static_cast<int>(list.size());
    const std::vector<int> results(list.size() + 1, 1);
    const auto t0 = std::chrono::steady_clock::now();
    distributeUpdateModules(n + 1, /*cacheFailed=*/false, &results, n);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done.Set();
    return 0;
  }
  double seconds = 0;
  platform::ManualResetEvent done;
};

// Serves the cache into folders; true when every folder got its table.
inline bool ServeFolders(const CModuleCache& cache, const std::vector<std::wstring>& folders,
                         double* seconds = nullptr) {
  std::vector<CUpdateInfoElement> list = cache.elements;
  CFolderStepOnly thread;
  thread.setModuleList(&list);
  thread.setDeliveryFolderList(&folders);
  thread.start();
  thread.done.Wait(INFINITE);
  thread.stop();
  if (seconds) *seconds = thread.seconds;
  for (const std::wstring& f : folders)
    if (!std::filesystem::exists(std::filesystem::path(platform::ToUtf8(f)) / "DistributionInfo.tbl")) return false;
  return true;
}

}  // namespace veska_bench
