// The self-update package and the offer on the test vendor site, read with
// the tool's own code: the update information parses into one
// `veskamanager` module whose name carries the version, and the package
// passes the vendor check and unpacks to Setup.exe and its settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

#include "common/package/decompressor.h"
#include "common/self_update_info.h"
#include "common/updateinfo/url_type_map.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/cabinet.h"
#include "platform/strformat.h"
#include "support/test_app.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace fs = std::filesystem;

namespace {

// Builds the keys, the vendor site, the package and its offer in a temporary root, then reads the
// results back with the tool's own classes. Each step feeds the next: the keys sign the site and
// the package, and the offer needs both, so an ASSERT ends the test where going on would use
// missing output.
TEST(SelfUpdatePackage, OfferedOnTheSiteAndUnpackedByTheTool) {
  veska_test::TestRoot root;
  veska_test::MemoryApp app(root.path());
  veska_fixtures::Pki pki;
  veska_fixtures::Site site;
  std::string error;
  ASSERT_TRUE(veska_fixtures::MakePki((root.path() / "pki").string(), veska_fixtures::kDefaultPublisher, &pki, &error))
      << error;
  ASSERT_TRUE(veska_fixtures::MakeVendorSite((root.path() / "site").string(), pki, 1, &site, &error)) << error;
  veska_fixtures::SelfUpdatePackageOptions options;
  options.installerProgram = VESKA_TEST_INSTALLER;
  // Set twice, here for the package and below for the offer; the version check further down reads
  // the offer's.
  options.version = "2.3.0.0";
  veska_fixtures::SelfUpdateOffer module;
  // The id also names the module's file on the site: as 16 hex digits it gives
  // 00020000000000a1.exe in the address expected below.
  module.id = 0x00020000000000a1ull;
  module.version = "2.3.0.0";
  module.package = (root.path() / "package.exe").string();
  ASSERT_TRUE(veska_fixtures::MakeSelfUpdatePackage(module.package, pki.vendor, options, &error)) << error;
  ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&site, pki, module, nullptr, &error)) << error;
  ASSERT_EQ(site.modules.back().key, "veskamanager");

  // The update information, as the tool reads it.
  const fs::path infos = root.path() / "infos";
  fs::create_directories(infos);
  ASSERT_EQ(platform::ExpandCabinetFile(platform::FromUtf8(site.dir + "/download/tvupdate/nr_veskamanager.cab"),
                                        platform::FromUtf8(infos.string())),
            ERROR_SUCCESS);
  // The first host is the download gateway, which becomes the start of the module address.
  CURLTypeMap urls(CURLHostSettings{L"gw.test", L"support.test", L"www.test"});
  CUpdateInfoKeyTableAppElement appEntry;
  appEntry.SetName(L"TAVRINオンラインアップデート for Norrel 管理ツール");
  appEntry.SetId(L"0EC799B5-2316-44D5-9A9F-8F579BFB1859");
  CUpdateInfoKeyTableKeyElement keyEntry;
  keyEntry.SetKey(L"veskamanager");
  keyEntry.SetCaptionName(L"管理ツール");
  CUpdateInfoManager manager;
  ASSERT_EQ(manager.ParseUpdateInfoFile(platform::FromUtf8((infos / "nr_veskamanager.tbl").string()).c_str(),
                                        &appEntry, &keyEntry, &urls),
            0);
  // Stops here on an empty list, because GetAt(0) needs an element.
  ASSERT_GE(manager.GetCount(), 1u);
  const CUpdateInfoElement& offered = manager.GetAt(0);
  EXPECT_EQ(offered.GetId(), module.id);
  EXPECT_EQ(offered.GetPath(), L"https://gw.test/download/modules/00020000000000a1.exe");
  CSelfUpdateInfo info;
  info.SetName(offered.GetName().c_str());
  std::wstring version;
  info.GetVersionText(version);
  EXPECT_EQ(version, L"2.3.0.0");

  // The package on the site, as the tool unpacks it.
  const fs::path unpacked = root.path() / "unpacked";
  ::setenv("VESKA_VENDOR_ROOTS", pki.root.cert.c_str(), 1);
  CDecompressor decompressor;
  // The test's own root must be in VESKA_VENDOR_ROOTS by now, since the package's signature leads
  // up to it.
  ASSERT_EQ(decompressor.Decompress(platform::FromUtf8(site.modules.back().path), platform::FromUtf8(unpacked.string())),
            DECOMPRESS_RESULT_SUCCESS);
  EXPECT_TRUE(fs::is_regular_file(unpacked / "Setup.exe"));
  // Compares sizes only, which shows a cut or padded installer but not changed bytes.
  EXPECT_EQ(fs::file_size(unpacked / "Setup.exe"), fs::file_size(VESKA_TEST_INSTALLER));
  EXPECT_TRUE(fs::is_regular_file(unpacked / "Setup.cfg"));
  ::unsetenv("VESKA_VENDOR_ROOTS");
}

}  // namespace
