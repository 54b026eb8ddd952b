// Verification of a 100 MB signed PE package: platform::VerifyAuthenticodeFile
// against `osslsigncode verify -CAfile` in the same run. Prints the ratio
// (osslsigncode time / our time; 1.0 or more means we are at least as fast).
//   bench_verify [--size-mb N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/authenticode.h"
#include "platform/strformat.h"
#include "tools/fixtures/fixtures.h"

namespace {

std::string g_file;
std::string g_ca;
double g_ours = 0, g_theirs = 0;

void BM_VeskaVerify(benchmark::State& state) {
  const std::wstring path = platform::FromUtf8(g_file);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    HRESULT hr = platform::VerifyAuthenticodeFile(path);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (hr != 0) state.SkipWithError("verification failed");
  }
  g_ours = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(g_file)));
}

void BM_OsslsigncodeVerify(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = veska_fixtures::OsslsigncodeVerify(g_file, g_ca);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError("osslsigncode verify failed");
  }
  g_theirs = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(g_file)));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t sizeMb = 100;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0) {
      sizeMb = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  char tmpl[] = "/tmp/veska-bench-verify-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (!dir) return 1;
  ::setenv("VESKA_ROOT", dir, 1);
  std::string error;
  veska_fixtures::Pki pki;
  if (!veska_fixtures::MakePki(std::string(dir) + "/pki", veska_fixtures::kDefaultPublisher, &pki, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  veska_fixtures::PeOptions options;
  options.extraCodeBytes = sizeMb * 1024u * 1024u;
  const std::string unsignedFile = std::string(dir) + "/large.unsigned";
  g_file = std::string(dir) + "/large.exe";
  g_ca = pki.root.cert;
  if (!veska_fixtures::WriteFile(unsignedFile, veska_fixtures::BuildPe(options)) ||
      !veska_fixtures::SignFile(pki.vendor, unsignedFile, g_file, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::filesystem::remove(unsignedFile);
  ::setenv("VESKA_VENDOR_ROOTS", g_ca.c_str(), 1);

  benchmark::RegisterBenchmark("VerifyAuthenticodeFile", BM_VeskaVerify)->Unit(benchmark::kMillisecond)
      ->Iterations(5)->UseRealTime();
  benchmark::RegisterBenchmark("osslsigncode_verify", BM_OsslsigncodeVerify)->Unit(benchmark::kMillisecond)
      ->Iterations(5)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours > 0 && g_theirs > 0) {
    std::printf("file %u MB: ours %.1f ms, osslsigncode %.1f ms, ratio (osslsigncode / ours) %.2f\n", sizeMb,
                g_ours * 1000, g_theirs * 1000, g_theirs / g_ours);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
