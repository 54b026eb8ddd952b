/*
 * Checks how type keys and arguments turn into addresses and where the host names in them come
 * from. A map built without settings takes each host from the hosts file, then the registry, then
 * the built-in defaults; settings can also be passed in. Registry values and the environment
 * variable are therefore written before the map under test is built.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/updateinfo/url_type_map.h"
#include "platform/registry.h"
#include "support/reg_values.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and restores the former state. The name is kept as a
// pointer, so that string must outlive the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // tells a variable set to an empty string from one that was not set and has to be removed
    // again.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class URLTypeMapTest : public ::testing::Test {
 protected:
  // Removes the hosts file variable, so a value from the surrounding environment cannot change the
  // expected hosts.
  URLTypeMapTest() : app(root.path()) { ::unsetenv(CURLTypeMap::kHostsFileVariable); }
  // A failed ASSERT_EQ returns from this helper only; the calling test goes on.
  void SetRegistryHost(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, CURLTypeMap::kHostsRegistryKey, name,
                                      veska_test::RegString(value)),
              0);
  }
  veska_test::TestRoot root;
  veska_test::MemoryApp app;
};

TEST_F(URLTypeMapTest, EveryTypeBuildsItsAddress) {
  const CURLTypeMap map(CURLHostSettings{L"gw.example", L"support.example", L"www.example"});
  EXPECT_EQ(map.GetCount(), 6u);
  // udinfo and nr_udinfo lead to the same folder and ending. page01 has no host and drops its
  // argument, and an unknown key gives an empty string.
  struct Case {
    const wchar_t* key;
    const wchar_t* argument;
    const wchar_t* url;
  } cases[] = {
      {L"udinfo", L"nr_abc", L"https://gw.example/download/tvupdate/nr_abc.cab"},
      {L"nr_udinfo", L"nr_veskamanager", L"https://gw.example/download/tvupdate/nr_veskamanager.cab"},
      {L"tvdl01", L"dir/setup.exe", L"https://gw.example/download/dir/setup.exe"},
      {L"tvdl02", L"faq/1.html", L"http://support.example/faq/1.html"},
      {L"tvdl03", L"index.html", L"http://www.example/index.html"},
      {L"page01", L"ignored", L"jp/service/faq/download_faq.html"},
      {L"tvdl01", L"100%s %d", L"https://gw.example/download/100%s %d"},  // the argument is never a format
      {L"tvdl01", L"", L"https://gw.example/download/"},
      {L"TVDL01", L"x", L""},  // keys are case-sensitive
      {L"tvdl0", L"x", L""},
      {L"", L"x", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(map.FormatUrl(c.key, c.argument), c.url) << c.key;
  EXPECT_EQ(map.FormatUrl(nullptr, L"x"), L"");
  EXPECT_EQ(map.FormatUrl(L"tvdl01", nullptr), L"https://gw.example/download/");
  EXPECT_EQ(map.GetKeyTableUrl(), L"https://gw.example/download/tvupdate/nr_updateinfokey.cab");
}

TEST_F(URLTypeMapTest, BuiltInHostsWithoutSettings) {
  const CURLTypeMap map;
  const CURLHostSettings defaults = CURLHostSettings::Defaults();
  EXPECT_EQ(map.GetHosts().downloadGateway, defaults.downloadGateway);
  EXPECT_EQ(map.FormatUrl(L"tvdl02", L"a"), L"http://" + defaults.supportSite + L"/a");
  EXPECT_EQ(map.FormatUrl(L"tvdl03", L"a"), L"http://" + defaults.webSite + L"/a");
}

TEST_F(URLTypeMapTest, HostsFromTheRegistryAndTheHostsFile) {
  // The blanks around the value must not reach the address, while the port stays in it.
  SetRegistryHost(CURLTypeMap::kDownloadGatewayValue, L" 127.0.0.1:8443 ");
  SetRegistryHost(CURLTypeMap::kSupportSiteValue, L"support.reg");
  {
    const CURLTypeMap map;
    EXPECT_EQ(map.FormatUrl(L"udinfo", L"nr_k"), L"https://127.0.0.1:8443/download/tvupdate/nr_k.cab");
    EXPECT_EQ(map.FormatUrl(L"tvdl02", L"a"), L"http://support.reg/a");
    EXPECT_EQ(map.GetHosts().webSite, CURLHostSettings::Defaults().webSite);
  }
  // The hosts file wins over the registry, value by value.
  const fs::path ini = root.path() / "hosts.ini";
  // The file sets two of the three hosts; SupportSite is missing, so support.reg from the registry
  // stays in use.
  veska_test::WriteBytes(ini, "[Hosts]\r\nWebSite=web.ini\r\nDownloadGateway=[::1]:9443\r\n");
  ScopedEnv env(CURLTypeMap::kHostsFileVariable, ini.string());
  const CURLTypeMap map;
  EXPECT_EQ(map.GetKeyTableUrl(), L"https://[::1]:9443/download/tvupdate/nr_updateinfokey.cab");
  EXPECT_EQ(map.FormatUrl(L"tvdl02", L"a"), L"http://support.reg/a");
  EXPECT_EQ(map.FormatUrl(L"tvdl03", L"a"), L"http://web.ini/a");
}

TEST_F(URLTypeMapTest, InvalidHostSettingsAreIgnored) {
  // Each of these would change more than the host of the address.
  const wchar_t* invalid[] = {L"evil.example/path", L"user@evil.example", L"gw.example:0", L"gw.example:65536",
                              L"gw%s.example", L"gw example", L"https://gw.example", L"-gw.example", L"gw..example",
                              L"[::1", L"gw.example:", L"gw.example?x", L"gw.example#x", L"\x65E5.example"};
  for (const wchar_t* host : invalid) EXPECT_FALSE(CURLHostSettings::IsValidHost(host)) << host;
  // Ports 1 and 65535 are the ends of the accepted range; their neighbours 0 and 65536 are in the
  // list above.
  const wchar_t* valid[] = {L"gw.example", L"localhost", L"127.0.0.1", L"127.0.0.1:1", L"[::1]:65535", L"a-b.c"};
  for (const wchar_t* host : valid) EXPECT_TRUE(CURLHostSettings::IsValidHost(host)) << host;

  SetRegistryHost(CURLTypeMap::kDownloadGatewayValue, L"user@evil.example");
  const CURLTypeMap map;
  EXPECT_EQ(map.GetHosts().downloadGateway, CURLHostSettings::Defaults().downloadGateway);
  bool warned = false;
  // An ignored registry value must leave a trace: some log line has to contain its name.
  for (const auto& line : app.logger.lines) warned |= line.find(L"DownloadGateway") != std::wstring::npos;
  EXPECT_TRUE(warned);

  // Settings passed in are checked field by field too: a/b and the empty web site fall back to the
  // defaults, while ok.example is kept.
  const CURLTypeMap direct(CURLHostSettings{L"a/b", L"ok.example", L""});
  EXPECT_EQ(direct.GetHosts().downloadGateway, CURLHostSettings::Defaults().downloadGateway);
  EXPECT_EQ(direct.GetHosts().supportSite, L"ok.example");
  EXPECT_EQ(direct.GetHosts().webSite, CURLHostSettings::Defaults().webSite);
}

}  // namespace
