// For side-by-side benchmarks on a machine that may be shared: every
// benchmark runs five times, interleaved with the others, unless the command
// line says otherwise, so that a burst of load falls on both sides of a ratio
// alike; the reporter keeps the fastest repetition of each (the one that met
// the least load), by wall or CPU time.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veska_bench {

class FastestRunReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kReal, kCpu };
  explicit FastestRunReporter(Clock clock) : clock_(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        const double t = clock_ == Clock::kCpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
        const auto it = times.find(r.run_name.function_name);
        if (it == times.end() || t < it->second) times[r.run_name.function_name] = t;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;

 private:
  Clock clock_;
};

// argv with the repetitions added when none are given; null-terminated.
inline std::vector<char*> DefaultArguments(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  bool repeated = false;
  for (int i = 1; i < argc; ++i) repeated = repeated || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!repeated) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  args.push_back(nullptr);
  return args;
}

}  // namespace veska_bench
