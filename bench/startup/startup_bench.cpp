// Start-up of VESKAManager against the least Qt tray program: the time from
// the start of the process to its tray icon being added, and the resident
// memory (VmRSS) once it has settled. Both run on the offscreen platform
// with the recording tray host, in a fresh VESKA_ROOT per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Sample {
  double seconds = 0;
  double rssKiB = 0;
};

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

Sample RunOnce(const std::string& program, bool measureRss) {
  char tmpl[] = "/tmp/veska-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path trayLog = root / "tray.log";
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("VESKA_ROOT", root.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VESKA_TRAY_HOST_LOG", trayLog.c_str(), 1);
    ::setenv("VESKA_MESSAGEBOX_LOG", (root / "boxes.log").c_str(), 1);
    ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);  // never reaches for the network
    ::execl(program.c_str(), program.c_str(), "RESIDING_ONLY", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  Sample s;
  const auto deadline = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (fs::file_size(trayLog, ec) > 0 && !ec) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (measureRss) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // settle
    s.rssKiB = static_cast<double>(RssKiB(pid));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return s;
}

double g_time[2], g_rss[2];

void BM_StartToTray(benchmark::State& state, const char* program, int slot) {
  double total = 0, rss = 0;
  int n = 0;
  for (auto _ : state) {
    Sample s = RunOnce(program, n == 0);
    if (n == 0) rss = s.rssKiB;
    state.SetIterationTime(s.seconds);
    total += s.seconds;
    ++n;
  }
  g_time[slot] = total / n;
  g_rss[slot] = rss;
  state.counters["rss_KiB"] = rss;
}

}  // namespace

BENCHMARK_CAPTURE(BM_StartToTray, VESKAManager, VESKA_MANAGER_BINARY, 0)
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToTray, reference_qt_tray, VESKA_REFERENCE_TRAY_BINARY, 1)
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_time[1] > 0 && g_rss[1] > 0) {
    // The ratio line: the two programs started in turn, and the median of
    // each, so that a passing load touches both and one slow start neither
    // (on two shared cores the mean of five moved the ratio by 0.4).
    constexpr int kPairs = 15;
    std::vector<double> ours, reference;
    for (int i = 0; i < kPairs; ++i) {
      ours.push_back(RunOnce(VESKA_MANAGER_BINARY, false).seconds);
      reference.push_back(RunOnce(VESKA_REFERENCE_TRAY_BINARY, false).seconds);
    }
    const double a = Median(ours), b = Median(reference);
    std::printf("start-to-tray (median of %d in turn): VESKAManager %.1f ms, reference %.1f ms, ratio %.2f\n", kPairs,
                a * 1000, b * 1000, a / b);
    std::printf("idle RSS: VESKAManager %.0f KiB, reference %.0f KiB, ratio %.2f\n", g_rss[0], g_rss[1],
                g_rss[0] / g_rss[1]);
  }
  return 0;
}
