// The distribution run's tests against the loopback gateway: the site's
// signed package offered again under more names (each its own module), an
// empty delivery root, and the modules that point at those packages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "common/updateinfo/update_info_element.h"
#include "net/http/http_env.h"
#include "platform/strformat.h"

namespace http_test {

class DistributionRunTest : public DownloadTest {
 public:
  // After DownloadTest::SetUp: a copy of the site's first package as
  // download/modules/<name> for each name, and an empty delivery root.
  void PrepareSite(std::initializer_list<const char*> packageNames) {
    const HttpEnv& env = HttpEnv::Get();
    for (const char* name : packageNames) {
      std::error_code ec;
      fs::copy_file(env.site().modules.at(0).path, env.siteDir() / "download/modules" / name,
                    fs::copy_options::skip_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    deliveryRoot_ = root_.path() / "delivery";
    fs::create_directories(deliveryRoot_);
  }

  // A tavrinpro module called name whose package is download/modules/<file>.
  CUpdateInfoElement Module(std::uint64_t id, const std::string& file, const std::wstring& name = L"module") {
    CUpdateInfoElement e;
    e.SetId(id);
    e.SetKey(L"tavrinpro");
    e.SetName(name);
    e.SetPath(Url("/download/modules/" + file));
    return e;
  }
  // A module's id as its folder is named: 16 lower-case hex digits.
  static std::string IdText(std::uint64_t id) { return platform::ToUtf8(platform::Format(L"%016I64x", id)); }

  fs::path deliveryRoot_;
};

// The site's package of the client tool's module (the site's first module),
// kept aside as kept and put back as it was when this ends.
class ScopedClientPackage {
 public:
  explicit ScopedClientPackage(const fs::path& keptAs)
      : client_(HttpEnv::Get().site().modules.at(0)),
        package_(HttpEnv::Get().siteDir() / client_.url.substr(1)),
        kept_(keptAs) {
    fs::copy_file(package_, kept_, fs::copy_options::overwrite_existing);
  }
  ~ScopedClientPackage() { fs::copy_file(kept_, package_, fs::copy_options::overwrite_existing); }
  ScopedClientPackage(const ScopedClientPackage&) = delete;
  ScopedClientPackage& operator=(const ScopedClientPackage&) = delete;

  const veska_fixtures::SiteModule& client() const { return client_; }
  const fs::path& package() const { return package_; }
  const fs::path& kept() const { return kept_; }
  // Offers the file at from in its place (another publisher's, say).
  void Replace(const fs::path& from) const { fs::copy_file(from, package_, fs::copy_options::overwrite_existing); }

 private:
  const veska_fixtures::SiteModule& client_;
  fs::path package_;
  fs::path kept_;
};

}  // namespace http_test
