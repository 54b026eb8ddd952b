// Verification of a 100 MB signed PE package, once without and once with an
// RFC 3161 time stamp, and of a Windows Installer package with a stream of
// the same size and the extended signature: platform::VerifyAuthenticodeFile against
// `osslsigncode verify -CAfile -TSA-CAfile` in the same run. Prints the ratios
// (osslsigncode time / our time; 1.0 or more means we are at least as fast).
//   bench_verify [--size-mb N] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/authenticode.h"
#include "platform/strformat.h"
#include "tools/fixtures/fixtures.h"

namespace {

// The paths are filled in by main before the benchmarks run; the benchmark functions reach them
// through FileOf.
std::string g_file;
std::string g_stampedFile;
std::string g_msiFile;
std::string g_ca;
// Mean seconds per verification: [0] plain file, [1] time-stamped file,
// [2] installer package.
double g_ours[3] = {0, 0, 0}, g_theirs[3] = {0, 0, 0};
// Uses the same index as the two arrays above. The leading space is needed because the text is
// printed directly after the size.
const char* const kKinds[3] = {"", " (time-stamped)", " (installer package)"};

// Maps the benchmark argument to its file: 0 is the plain one, 1 the time-stamped one, and any
// other value the installer package.
const std::string& FileOf(int kind) { return kind == 0 ? g_file : kind == 1 ? g_stampedFile : g_msiFile; }

void BM_VeskaVerify(benchmark::State& state) {
  const int stamped = static_cast<int>(state.range(0));
  const std::string& file = FileOf(stamped);
  // Converted before the loop, so the conversion does not count towards the verification time.
  const std::wstring path = platform::FromUtf8(file);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    HRESULT hr = platform::VerifyAuthenticodeFile(path);
    // Timed by hand as well as by the library, because main needs the mean after the run and no
    // custom reporter collects it.
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Success is exactly 0, so a positive HRESULT counts as a failure too.
    if (hr != 0) state.SkipWithError("verification failed");
  }
  // Five iterations that take 2.0 s together store 0.4 s. With repetitions the function is called
  // again and the last mean stays.
  g_ours[stamped] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

void BM_OsslsigncodeVerify(benchmark::State& state) {
  const int stamped = static_cast<int>(state.range(0));
  const std::string& file = FileOf(stamped);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // The same root certificate that main gives to our own verifier, so both sides check against
    // the same authority.
    bool ok = veska_fixtures::OsslsigncodeVerify(file, g_ca);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError("osslsigncode verify failed");
  }
  g_theirs[stamped] = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(file)));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t sizeMb = 100;
  // The bound i + 1 < argc makes sure a value follows the flag; as the last argument the flag is
  // not taken.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0) {
      sizeMb = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
      // Moves the later arguments down by two, including the null pointer at argv[argc], so the
      // benchmark library never sees the flag. For a program name, --size-mb, 50 and one more
      // flag, argc goes from 4 to 2 and argv[2] becomes the null.
      for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  char tmpl[] = "/tmp/veska-bench-verify-XXXXXX";
  // mkdtemp writes the name into tmpl and returns a pointer to it, so dir is valid for as long as
  // main runs.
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
  // Computed in 32-bit unsigned arithmetic: 100 gives 104,857,600 bytes, and the size must stay
  // below 4096 for the product to fit.
  options.extraCodeBytes = sizeMb * 1024u * 1024u;
  const std::string unsignedFile = std::string(dir) + "/large.unsigned";
  g_file = std::string(dir) + "/large.exe";
  g_stampedFile = std::string(dir) + "/large-timestamped.exe";
  g_msiFile = std::string(dir) + "/large.msi";
  g_ca = pki.root.cert;
  const std::int64_t anHourAgo = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  // The steps run in this order and stop at the first failure. Both signed programs are made from
  // the one unsigned file, so they differ in the signature and not in the content.
  if (!veska_fixtures::WriteFile(unsignedFile, veska_fixtures::BuildPe(options)) ||
      !veska_fixtures::SignFile(pki.vendor, unsignedFile, g_file, &error) ||
      !veska_fixtures::SignFileTimeStamped(pki.vendor, pki.tsa, anHourAgo, unsignedFile, g_stampedFile, &error) ||
      !veska_fixtures::MakeMsi(std::string(dir) + "/large-unsigned.msi", "VeskaBench", sizeMb * 1024u * 1024u,
                               &error) ||
      !veska_fixtures::SignMsiWithMetadata(pki.vendor, std::string(dir) + "/large-unsigned.msi", g_msiFile,
                                           &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The unsigned inputs are as large as the signed files and no longer needed once signing is
  // done.
  std::filesystem::remove(unsignedFile);
  std::filesystem::remove(std::string(dir) + "/large-unsigned.msi");
  // Must be set before the benchmarks run, since the test root was created a moment ago and our
  // verifier has to be told about it.
  platform::AuthenticodeTrust trust;
  trust.vendorRoots.push_back(g_ca);
  platform::SetAuthenticodeTrust(trust);

  // Argument 0: plain signature; 1: time-stamped signature; 2: installer.
  benchmark::RegisterBenchmark("VerifyAuthenticodeFile", BM_VeskaVerify)->Unit(benchmark::kMillisecond)
      ->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseRealTime();
  // Fixed at five iterations, like our side, so both means rest on the same number of runs; the
  // three arguments select the file.
  benchmark::RegisterBenchmark("osslsigncode_verify", BM_OsslsigncodeVerify)->Unit(benchmark::kMillisecond)
      ->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (int stamped = 0; stamped < 3; ++stamped) {
    // A mean is still 0 when its benchmark was filtered out, and that kind is then skipped, which
    // also keeps the division valid. With ours at 200 ms and osslsigncode at 500 ms the ratio is
    // 2.50.
    if (g_ours[stamped] > 0 && g_theirs[stamped] > 0) {
      std::printf("file %u MB%s: ours %.1f ms, osslsigncode %.1f ms, ratio (osslsigncode / ours) %.2f\n", sizeMb,
                  kKinds[stamped], g_ours[stamped] * 1000, g_theirs[stamped] * 1000,
                  g_theirs[stamped] / g_ours[stamped]);
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
