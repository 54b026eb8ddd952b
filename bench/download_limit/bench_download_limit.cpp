// Downloads a file from the loopback test gateway over TLS with the tool's
// download capped by the bandwidth setting (VESKA_HTTP_MAX_BYTES_PER_SECOND,
// the environment form of MaxBytesPerSecond) and with the curl command
// capped by --limit-rate at the same rate, alternately, and prints the
// throughput of each as a ratio of the cap (target: ours/cap <= 1.1, the
// rest being what the socket buffers take in before the cap bites, as with
// curl; ours/curl between 0.95 and 1.05). Uncapped, the same download runs
// many times faster.
//
//   bench_download_limit [--size-mb N] [--rate BYTES_PER_SECOND] [--rounds N]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char* kPath = "/download/modules/capped.bin";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The tool's download of url; seconds, or a negative number on failure.
double Ours(const std::wstring& url, std::uint64_t size) {
  const auto t0 = std::chrono::steady_clock::now();
  CHttpAccessor accessor;
  std::wstring local;
  const int rc = DownloadFile(&accessor, url.c_str(), &local, 0, nullptr);
  const double s = Seconds(t0);
  std::error_code ec;
  const bool ok = rc == 0 && fs::file_size(platform::ToUtf8(local), ec) == size;
  fs::remove(platform::ToUtf8(local), ec);
  return ok ? s : -1;
}

// curl --limit-rate rate of url; seconds, or a negative number on failure.
double Curl(const std::string& url, const std::string& ca, const std::string& out, std::uint64_t rate,
            std::uint64_t size) {
  std::vector<std::string> args = {"curl", "-s", "-f", "--cacert", ca, "--limit-rate", std::to_string(rate), "-o",
                                   out,    url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  const double s = Seconds(t0);
  std::error_code ec;
  return status == 0 && fs::file_size(out, ec) == size ? s : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t sizeMb = 12, rate = 2 << 20;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mb") == 0) sizeMb = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--rate") == 0) rate = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  if (sizeMb == 0 || rate == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_download_limit [--size-mb N] [--rate BYTES_PER_SECOND] [--rounds N]\n");
    return 2;
  }
  veska_test::TestRoot root;
  const veska_test::TestCertificates certs = veska_test::MakeTestCertificates(root.path() / "tls");
  if (!certs.ok) {
    std::fprintf(stderr, "openssl failed\n");
    return 1;
  }
  const fs::path site = root.path() / "site";
  fs::create_directories(site / "download/modules");
  const std::uint64_t size = sizeMb << 20;
  veska_bench::WriteRandomFile(site / "download/modules/capped.bin", sizeMb);
  veska_test::GatewayProcess gateway({.root = site, .cert = certs.serverCert, .key = certs.serverKey});
  if (!gateway.Start()) {
    std::fprintf(stderr, "gateway did not start\n");
    return 1;
  }
  for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  ::setenv("VESKA_EXTRA_CA_FILE", certs.caFile.c_str(), 1);
  ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
  CKOVAManagerAppServices app;
  CKOVAApp::SetCurrent(&app);

  const std::wstring url = gateway.WideUrl(kPath);
  const double uncapped = Ours(url, size);
  ::setenv("VESKA_HTTP_MAX_BYTES_PER_SECOND", std::to_string(rate).c_str(), 1);
  // The fastest of the rounds of each, alternated so that both meet the same load.
  double ours = 1e300, curl = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const double o = Ours(url, size);
    const double c = Curl(gateway.Url(kPath), certs.caFile.string(), (root.path() / "curl.bin").string(), rate, size);
    if (o < 0 || c < 0) {
      std::fprintf(stderr, "a download failed (ours %.3f, curl %.3f)\n", o, c);
      CKOVAApp::SetCurrent(nullptr);
      return 1;
    }
    ours = std::min(ours, o);
    curl = std::min(curl, c);
  }
  CKOVAApp::SetCurrent(nullptr);
  const double capMb = static_cast<double>(rate) / (1 << 20);
  const double oursRate = static_cast<double>(size) / ours, curlRate = static_cast<double>(size) / curl;
  std::printf("download %llu MB capped at %.2f MB/s: uncapped %.3f s, ours %.3f s, curl --limit-rate %.3f s\n",
              static_cast<unsigned long long>(sizeMb), capMb, uncapped, ours, curl);
  std::printf("throughput ratio ours/cap = %.2f (target <= 1.1), curl/cap = %.2f, ours/curl = %.2f "
              "(target 0.95 to 1.05), uncapped/cap = %.1f\n",
              oursRate / static_cast<double>(rate), curlRate / static_cast<double>(rate), oursRate / curlRate,
              static_cast<double>(size) / uncapped / static_cast<double>(rate));
  return 0;
}
