// Expansion of a large MSZIP cabinet (default 100 MB of mixed files; set
// VESKA_BENCH_CAB_MB to change it): our libmspack expansion with its name
// checks and temp-and-rename writes, side by side with cabextract, and with
// cabextract followed by a flush of what it wrote (sync -f: the cost of
// making an expansion durable on its own). Prints the ratios peer time /
// our time (1.0 = as fast, higher = faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "platform/cabinet.h"
#include "platform/strformat.h"

namespace fs = std::filesystem;

namespace {

// main sets both paths before anything else uses them. The sources, the cabinet and the output
// folders lie below g_work, so removing that one folder at the end clears them all.
fs::path g_work;
fs::path g_cab;
// Best times in seconds. 1e100 means no run yet: a benchmark filter that leaves one side out keeps
// its value there, and main then prints no ratio for it.
double g_oursBest = 1e100;
double g_cabextractBest = 1e100;
double g_cabextractSyncBest = 1e100;

// Writes the files below src, has gcab pack them into g_cab, then deletes them. A gcab failure
// ends the process, since there is nothing to measure without a cabinet.
void MakeCabinet(std::size_t megabytes) {
  fs::path src = g_work / "src";
  fs::create_directories(src / "modules");
  // The fixed seed gives the same sizes and random bytes on every run, so results for the same
  // megabytes can be compared.
  std::mt19937_64 rng(42);
  std::size_t total = 0, index = 0;
  const std::size_t goal = megabytes << 20;
  std::string list;
  // Files run from 256 KiB to just under 4.25 MiB. The last is cut to what is left, so the sizes
  // add up to goal exactly.
  while (total < goal) {
    // Mixed content: compressible text, binary-like tables and random data.
    const std::size_t size = std::min<std::size_t>(goal - total, (256u << 10) + rng() % (4u << 20));
    std::string data(size, '\0');
    switch (index % 3) {
      case 0:
        // The text is 38 characters long, newline included, so the index never reaches its
        // terminating NUL. Adding index shifts the start: file 3 begins at the "a" of "update".
        for (std::size_t i = 0; i < size; ++i) data[i] = "update module line of text 0123456789\n"[(i + index) % 38];
        break;
      case 1:
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * i + index) >> 3);
        break;
      default:
        // Whole 8-byte words only; up to 7 bytes at the end keep the zeros data was built with.
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
          auto v = rng();
          std::memcpy(&data[i], &v, 8);
        }
    }
    std::string name = "modules/file" + std::to_string(index) + (index % 3 == 2 ? ".bin" : ".dat");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // gcab reads it.
    std::ofstream(src / name, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    list += " '" + name + "'";
    total += size;
    ++index;
  }
  // The cd makes the relative names in list resolve, and they are stored as "modules/file0.dat"
  // without the work folder.
  std::string cmd = "cd '" + src.string() + "' && gcab -c -z '" + g_cab.string() + "'" + list;
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "gcab failed\n");
    std::exit(1);
  }
  fs::remove_all(src);
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    fs::path out = g_work / "ours";
    // Clearing the old output and the sync below come before t0, so no run pays for its
    // predecessor's writes.
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    LONG rc = platform::ExpandCabinetFile(platform::FromUtf8(g_cab.string()), platform::FromUtf8(out.string()));
    auto t1 = std::chrono::steady_clock::now();
    if (rc != ERROR_SUCCESS) state.SkipWithError("expansion failed");
    g_oursBest = std::min(g_oursBest, Seconds(t0, t1));
    state.SetIterationTime(Seconds(t0, t1));
  }
  // Counts the cabinet's compressed size, so the reported rate is input read, not files written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_cab)));
}

// Shared by both cabextract benchmarks. With flush, the sync joins the same shell command, so its
// time counts and its failure shows in rc.
void RunCabextract(benchmark::State& state, bool flush, double* best) {
  for (auto _ : state) {
    fs::path out = g_work / "theirs";
    fs::remove_all(out);
    fs::create_directories(out);
    // Whatever the earlier runs left unwritten goes first, outside the time.
    ::sync();
    std::string cmd = "cabextract -q -d '" + out.string() + "' '" + g_cab.string() + "'";
    if (flush) cmd += " && sync -f '" + out.string() + "'";
    auto t0 = std::chrono::steady_clock::now();
    // Includes starting the shell and cabextract, whereas ours runs inside this process.
    int rc = std::system(cmd.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) state.SkipWithError("cabextract failed");
    *best = std::min(*best, Seconds(t0, t1));
    state.SetIterationTime(Seconds(t0, t1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(g_cab)));
}

void BM_Cabextract(benchmark::State& state) { RunCabextract(state, false, &g_cabextractBest); }

void BM_CabextractSync(benchmark::State& state) { RunCabextract(state, true, &g_cabextractSyncBest); }

}  // namespace

int main(int argc, char** argv) {
  const char* mb = std::getenv("VESKA_BENCH_CAB_MB");
  std::size_t megabytes = mb ? std::strtoul(mb, nullptr, 10) : 100;
  // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer.
  std::string tmpl = (fs::temp_directory_path() / "bench-cab-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  g_work = tmpl;
  g_cab = g_work / "large.cab";
  MakeCabinet(megabytes);
  std::printf("cabinet: %zu MB of files, %.1f MB compressed\n", megabytes,
              static_cast<double>(fs::file_size(g_cab)) / (1 << 20));

  // UseManualTime makes the library report what SetIterationTime was given, which leaves the
  // cleanup and sync out.
  benchmark::RegisterBenchmark("ExpandCabinet/ours", BM_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("ExpandCabinet/cabextract", BM_Cabextract)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("ExpandCabinet/cabextract+sync", BM_CabextractSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_oursBest < 1e100 && g_cabextractBest < 1e100)
    std::printf("ratio (cabextract / ours, best of runs): %.2f  (target >= 0.9)\n", g_cabextractBest / g_oursBest);
  if (g_oursBest < 1e100 && g_cabextractSyncBest < 1e100)
    std::printf("ratio (cabextract+sync / ours, best of runs): %.2f  (target >= 1.2)\n",
                g_cabextractSyncBest / g_oursBest);
  fs::remove_all(g_work);
  return 0;
}
