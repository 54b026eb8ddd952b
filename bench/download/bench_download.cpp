// Downloads a 200 MB file from the loopback test gateway over TLS with the
// tool's download (CHttpAccessor::DownloadFile, through libcurl, into the
// per-user "Downloaded Files" folder) and with the curl command, side by
// side, and prints our throughput as a ratio of curl's (target >= 0.9).
//
//   bench_download [--size-mb N] [benchmark options]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "manager/app/kova_manager_app_services.h"
#include "manager/net/http_accessor.h"
#include "platform/strformat.h"
#include "bench/support/random_file.h"
#include "support/gateway_process.h"
#include "support/test_certs.h"
#include "support/test_root.h"

// Times the same file fetched from a local TLS gateway by the tool's own download and by a spawned
// curl. Setup creates the certificates, the random file, the gateway and the app object, and
// leaves them in g_env for both benchmarks. Each benchmark checks the size of what arrived and
// stores its mean seconds in a global, from which main prints the ratio. Setup must succeed before
// the benchmarks run, and main takes the environment down in a set order afterwards.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Owns what the benchmarks share. The certificates and the served site lie below root, so root has
// to outlive the gateway.
struct Env {
  std::unique_ptr<veska_test::TestRoot> root;
  veska_test::TestCertificates certs;
  std::unique_ptr<veska_test::GatewayProcess> gateway;
  std::unique_ptr<CKOVAManagerAppServices> app;
  std::uint64_t size = 0;
  std::string error;
};

// Allocated first thing in Setup, so main can read error from it even when Setup fails.
Env* g_env = nullptr;
// Mean seconds per download; 0 means no completed benchmark, and main then prints no ratio.
double g_ours = 0, g_curl = 0;
// Must match the place below site where Setup writes the file.
const char* kPath = "/download/modules/big.bin";

bool Setup(std::uint64_t sizeMb) {
  g_env = new Env;
  Env& e = *g_env;
  e.root = std::make_unique<veska_test::TestRoot>();
  e.certs = veska_test::MakeTestCertificates(e.root->path() / "tls");
  if (!e.certs.ok) {
    e.error = "openssl failed";
    return false;
  }
  fs::path site = e.root->path() / "site";
  fs::create_directories(site / "download/modules");
  veska_bench::WriteRandomFile(site / "download/modules/big.bin", sizeMb);
  e.size = sizeMb << 20;
  e.gateway = std::make_unique<veska_test::GatewayProcess>(
      veska_test::GatewayProcess::Options{.root = site, .cert = e.certs.serverCert, .key = e.certs.serverKey});
  if (!e.gateway->Start()) {
    e.error = "gateway did not start";
    return false;
  }
  // Proxy settings would send the loopback request elsewhere. Clearing them here covers libcurl in
  // this process and the curl command, which is started with this environment.
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ::setenv("VESKA_EXTRA_CA_FILE", e.certs.caFile.c_str(), 1);
  ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
  e.app = std::make_unique<CKOVAManagerAppServices>();
  CKOVAApp::SetCurrent(e.app.get());
  return true;
}

// Keeps its own total besides the library's timing: the size check falls outside total but inside
// the library's real time.
void BM_OurDownload(benchmark::State& state) {
  Env& e = *g_env;
  const std::wstring url = e.gateway->WideUrl(kPath);
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    CHttpAccessor accessor;
    std::wstring local;
    int rc = DownloadFile(&accessor, url.c_str(), &local, 0, nullptr);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // rc is tested first, so the size is only asked for after a reported success. Returning here
    // leaves g_ours as it was.
    if (rc != 0 || fs::file_size(platform::ToUtf8(local)) != e.size) {
      state.SkipWithError("download failed");
      return;
    }
  }
  g_ours = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.size));
}

void BM_CurlCommand(benchmark::State& state) {
  Env& e = *g_env;
  const std::string url = e.gateway->Url(kPath);
  const std::string out = (e.root->path() / "curl.bin").string();
  const std::string ca = e.certs.caFile.string();
  double total = 0;
  for (auto _ : state) {
    // args owns the text that argv points into, so it must not change once the pointers are taken.
    // With -f, an HTTP error gives a failing exit status.
    std::vector<std::string> args = {"curl", "-s", "-f", "--cacert", ca, "-o", out, url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Stays -1 if curl cannot be started, so the check below reports that as a failure too.
    int status = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0 || fs::file_size(out) != e.size) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  // The warmup runs this function as well; the five-run benchmark registered last then overwrites
  // its value.
  g_curl = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(e.size));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMb = 200;
  // Takes --size-mb and its value out, because the rest goes to the benchmark library. Starting at
  // 0 keeps the program name in front.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc) {
      sizeMb = std::strtoull(argv[++i], nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  if (!Setup(sizeMb)) {
    std::fprintf(stderr, "setup failed: %s\n", g_env->error.c_str());
    return 1;
  }
  // Alternate so that both see the same machine load.
  benchmark::RegisterBenchmark("CurlCommand/warmup", BM_CurlCommand)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("OurDownload", BM_OurDownload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  // Real time is needed because curl works in a child process, whose CPU time is not this
  // process's own.
  benchmark::RegisterBenchmark("CurlCommand", BM_CurlCommand)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both move the same number of bytes, so the throughput ratio is the inverse of the times: ours
  // 0.5 s and curl 0.4 s give 0.80.
  if (g_ours > 0 && g_curl > 0)
    std::printf("download %llu MB: ours %.3f s, curl %.3f s, throughput ratio ours/curl = %.2f (target >= 0.9)\n",
                static_cast<unsigned long long>(sizeMb), g_ours, g_curl, g_curl / g_ours);
  // The current-app pointer is cleared before its object goes; then the gateway goes, and last the
  // Env with the root folder it served from.
  CKOVAApp::SetCurrent(nullptr);
  g_env->app.reset();
  g_env->gateway.reset();
  delete g_env;
  return 0;
}
