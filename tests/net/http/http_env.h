// Shared set-up of the download tests: once per test process a folder with
// TLS certificates, a test PKI with signed samples and a vendor site, served
// by one loopback gateway over real TLS. Each test gets a fresh VESKA_ROOT, an
// application object with a scripted proxy account dialog, and the
// environment that points the internet layer at the gateway's CA.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "manager/app/kova_manager_app_services.h"
#include "manager/net/download_progress.h"
#include "manager/net/http_accessor.h"
#include "manager/net/proxy_auth_manager.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/proxy_resolver.h"
#include "platform/registry.h"
#include "platform/strformat.h"
#include "support/gateway_process.h"
#include "support/proxy_resolver_program.h"
#include "support/test_certs.h"
#include "support/test_app.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace http_test {

namespace fs = std::filesystem;

inline std::vector<char> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<char> v(n);
  for (auto& c : v) c = static_cast<char>(gen());
  return v;
}

inline bool WriteBytes(const fs::path& p, const std::vector<char>& data) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

inline std::vector<char> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The process-wide part: certificates, fixtures, the gateway.
class HttpEnv {
 public:
  static HttpEnv& Get() {
    static HttpEnv env;
    return env;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const veska_test::TestCertificates& certs() const { return certs_; }
  veska_test::GatewayProcess& gateway() { return *gateway_; }
  const fs::path& siteDir() const { return siteDir_; }
  const fs::path& dir() const { return dir_; }
  const veska_fixtures::Site& site() const { return site_; }
  const veska_fixtures::Pki& pki() const { return pki_; }
  const std::string& sample(const std::string& name) const { return samples_.at(name); }

  // The data file served at /download/data/small.bin.
  const std::vector<char>& small() const { return small_; }
  static constexpr const char* kSmallPath = "/download/data/small.bin";

  ~HttpEnv() {
    gateway_.reset();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  HttpEnv() {
    std::string tmpl = (fs::temp_directory_path() / "veska-http-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      error_ = "mkdtemp";
      return;
    }
    dir_ = tmpl;
    certs_ = veska_test::MakeTestCertificates(dir_ / "tls");
    if (!certs_.ok) {
      error_ = "openssl could not make the TLS certificates";
      return;
    }
    siteDir_ = dir_ / "site";
    if (!veska_fixtures::MakePki((dir_ / "pki").string(), veska_fixtures::kDefaultPublisher, &pki_, &error_) ||
        !veska_fixtures::MakeSamples((dir_ / "samples").string(), pki_, &samples_, &error_) ||
        !veska_fixtures::MakeVendorSite(siteDir_.string(), pki_, 1, &site_, &error_))
      return;
    small_ = RandomBytes(300 * 1024, 7);
    WriteBytes(siteDir_ / "download/data/small.bin", small_);
    WriteBytes(siteDir_ / "download/data/empty.bin", {});
    // Cabinets for the update-information download.
    auto copy = [&](const std::string& sampleName, const std::string& to) {
      std::error_code ec;
      fs::create_directories((siteDir_ / to).parent_path(), ec);
      fs::copy_file(samples_.at(sampleName), siteDir_ / to, fs::copy_options::overwrite_existing, ec);
      return !ec;
    };
    if (!copy("vendor.cab", "download/tvupdate/nr_notable.cab") ||
        !copy("other-org.cab", "download/tvupdate/nr_otherorg.cab") ||
        !copy("vendor.exe", "download/modules/vendor.exe") ||
        !copy("other-org.exe", "download/modules/other-org.exe") ||
        !copy("unsigned.exe", "download/modules/unsigned.exe")) {
      error_ = "cannot copy samples";
      return;
    }
    {
      // An unsigned cabinet that does carry its table.
      fs::path tbl = dir_ / "unsigned" / "nr_unsignedtable.tbl";
      WriteBytes(tbl, {'<', 'x', '/', '>'});
      if (!veska_fixtures::MakeCabinet((siteDir_ / "download/tvupdate/nr_unsignedtable.cab").string(),
                                       {tbl.string()}, &error_))
        return;
    }
    gateway_ = std::make_unique<veska_test::GatewayProcess>(veska_test::GatewayProcess::Options{
        .root = siteDir_, .cert = certs_.serverCert, .key = certs_.serverKey});
    if (!gateway_->Start()) {
      error_ = "the test gateway did not start";
      return;
    }
    ok_ = true;
  }

  bool ok_ = false;
  std::string error_;
  fs::path dir_, siteDir_;
  veska_test::TestCertificates certs_;
  veska_fixtures::Pki pki_;
  std::map<std::string, std::string> samples_;
  veska_fixtures::Site site_;
  std::vector<char> small_;
  std::unique_ptr<veska_test::GatewayProcess> gateway_;
};

// The proxy account dialog, scripted: each call takes the next answer.
class ScriptedProxyAuthManager : public CProxyAuthManager {
 public:
  struct Answer {
    int result = 0;  // 0 OK, 29 cancel
    std::wstring user, password;
    int remember = 0;
  };
  std::vector<Answer> answers;
  int shown = 0;

  int ShowAccountDialog(CWorkerObserver*, std::wstring* userName, std::wstring* password, int* remember) override {
    if (!userName || !password || !remember) return 2;
    Answer a = shown < static_cast<int>(answers.size()) ? answers[static_cast<std::size_t>(shown)]
                                                         : (answers.empty() ? Answer{29, L"", L"", 0} : answers.back());
    ++shown;
    if (a.result != 0) return a.result;
    *userName = a.user;
    *password = a.password;
    *remember = a.remember;
    return 0;
  }
};

// Records every progress report; lets a test wait for the first bytes.
class RecordingProgress : public CDownloadProgress {
 public:
  void OnProgress(ULONGLONG total, ULONGLONG received) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports.emplace_back(total, received);
    if (received > 0) cv_.notify_all();
  }
  bool WaitForBytes(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (auto& r : reports)
        if (r.second > 0) return true;
      return false;
    });
  }
  std::vector<std::pair<ULONGLONG, ULONGLONG>> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<ULONGLONG, ULONGLONG>> reports;
};

// Points the vendor's host names at the test gateway while it lives (a hosts
// file below dir and VESKA_HOSTS_FILE), so that addresses built from URL
// types (the client tool's update information ...) reach the test site.
class ScopedGatewayHosts {
 public:
  ScopedGatewayHosts(const fs::path& dir, int port) {
    const fs::path hosts = dir / "gateway-hosts.ini";
    std::ofstream(hosts, std::ios::binary) << "[Hosts]\r\nDownloadGateway=127.0.0.1:" << port << "\r\n";
    ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
  }
  ~ScopedGatewayHosts() { ::unsetenv("VESKA_HOSTS_FILE"); }
  ScopedGatewayHosts(const ScopedGatewayHosts&) = delete;
  ScopedGatewayHosts& operator=(const ScopedGatewayHosts&) = delete;
};

// Per test: a fresh root, the application object, the environment.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpEnv& env = HttpEnv::Get();
    ASSERT_TRUE(env.ok()) << env.error();
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY", "VESKA_HTTP_LOW_SPEED_TIME", "VESKA_HTTP_LOW_SPEED_LIMIT",
                          "VESKA_HTTP_CONNECT_TIMEOUT", "VESKA_HTTP_MAX_BODY", "VESKA_HTTP_MAX_INFO_BODY",
                          "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "GNOME_DESKTOP_SESSION_ID",
                          "VESKA_PROXY_RESOLVE_TIMEOUT"})
      ::unsetenv(v);
    // The system's proxy through libproxy, as installed programs find it;
    // the resolver is started anew with each test's environment.
    ::setenv("VESKA_PROXY_RESOLVER", veska_test::ProxyResolverProgram().c_str(), 1);
    platform::StopProxyResolver(true);
    ::setenv("VESKA_EXTRA_CA_FILE", env.certs().caFile.c_str(), 1);
    ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
    ::setenv("VESKA_VENDOR_ROOTS", env.pki().root.cert.c_str(), 1);
    ::setenv("VESKA_EXPECTED_PUBLISHER", veska_fixtures::kDefaultPublisher, 1);
    env.gateway().ClearFaults();
    app_.SetProxyAuthManager(&proxy_);
  }
  void TearDown() override { platform::StopProxyResolver(true); }

  veska_test::GatewayProcess& gateway() { return HttpEnv::Get().gateway(); }
  std::wstring Url(const std::string& path) { return gateway().WideUrl(path); }

  std::wstring InfosDir() {
    std::wstring d;
    app_.GetDownloadedInfosDirectory(d);
    return d;
  }
  std::wstring FilesDir() {
    std::wstring d;
    app_.GetDownloadedFilesDirectory(d);
    return d;
  }
  static std::vector<std::string> FilesIn(const std::wstring& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(platform::ToUtf8(dir), ec)) names.push_back(e.path().filename().string());
    return names;
  }
  // The log written so far (ASCII lines compare directly).
  std::string Log() { return app_.LogText(); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  veska_test::TestRoot root_;
  ScriptedProxyAuthManager proxy_;
  veska_test::TestApp app_;
};

}  // namespace http_test
