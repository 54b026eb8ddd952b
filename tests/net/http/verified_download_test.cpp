// The verified downloads: update-information cabinets and signed files.
#include "net/http/http_env.h"
#include "manager/updateinfo/update_info_key_table.h"

namespace http_test {
namespace {

using VerifiedDownload = DownloadTest;

// The table's path is derived from the cabinet: same directory and base name, with the extension
// tbl.
TEST_F(VerifiedDownload, SignedCabinetIsExpandedToItsTable) {
  CHttpAccessor accessor;
  std::wstring tbl;
  ASSERT_EQ(DownloadUpdateInfoCab(&accessor, Url("/download/tvupdate/nr_updateinfokey.cab").c_str(), 0, &tbl), 0);
  EXPECT_EQ(tbl, platform::JoinPath(InfosDir(), L"nr_updateinfokey.tbl"));
  EXPECT_EQ(FilesIn(InfosDir()), std::vector<std::string>{"nr_updateinfokey.tbl"});  // the cabinet is gone
}

// A cabinet that fails the check never appears under its name (nor under a
// temp name).
TEST_F(VerifiedDownload, CabinetsNotSignedByTheVendorGive35AndAreRemoved) {
  // One cabinet has no signature and the other is signed by another organisation. Both must give
  // the same 35, an empty path and an empty directory.
  for (const char* name : {"nr_unsignedtable", "nr_otherorg"}) {
    CHttpAccessor accessor;
    std::wstring tbl;
    const std::string path = std::string("/download/tvupdate/") + name + ".cab";
    EXPECT_EQ(DownloadUpdateInfoCab(&accessor, Url(path).c_str(), 0, &tbl), 35) << name;
    EXPECT_TRUE(tbl.empty());
    EXPECT_TRUE(FilesIn(InfosDir()).empty()) << name;
  }
  std::string log = Log();
  // The log holds ANSI text, so the wide message is converted before the search. The source is
  // expected as the bare host, without the gateway's port.
  EXPECT_NE(log.find(platform::WideToAnsi(L"アップデートファイルの署名が不正です。 取得元：127.0.0.1、ダウンロードしたファイル：")),
            std::string::npos);
}

// The signature is good but the cabinet does not contain the expected table. An old table under
// that name could be taken for the result, so it must be gone and the returned path empty. Unlike
// after a successful expansion, the cabinet stays.
TEST_F(VerifiedDownload, SignedCabinetWithoutItsTableGivesEightEvenWithAStaleTable) {
  const std::string stale = platform::ToUtf8(InfosDir()) + "/nr_notable.tbl";
  ASSERT_TRUE(WriteBytes(stale, {'o', 'l', 'd'}));
  CHttpAccessor accessor;
  std::wstring tbl;
  EXPECT_EQ(DownloadUpdateInfoCab(&accessor, Url("/download/tvupdate/nr_notable.cab").c_str(), 0, &tbl), 8);
  EXPECT_TRUE(tbl.empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(platform::ToUtf8(InfosDir()) + "/nr_notable.cab"));
}

// Failures of the transfer come back unchanged through both wrappers: 7 for a bad status and 6 for
// a broken body, not the 35 of a failed signature check.
TEST_F(VerifiedDownload, DownloadResultsPassThrough) {
  ASSERT_TRUE(gateway().SetFault("/download/tvupdate/nr_updateinfokey.cab", "status", "503"));
  CHttpAccessor accessor;
  std::wstring tbl, local;
  EXPECT_EQ(DownloadUpdateInfoCab(&accessor, Url("/download/tvupdate/nr_updateinfokey.cab").c_str(), 0, &tbl), 7);
  ASSERT_TRUE(gateway().SetFault("/download/modules/vendor.exe", "drop"));
  EXPECT_EQ(DownloadSignedFile(&accessor, Url("/download/modules/vendor.exe").c_str(), &local, 0, nullptr), 6);
  EXPECT_TRUE(FilesIn(FilesDir()).empty());
}

TEST_F(VerifiedDownload, SignedFiles) {
  struct Case {
    const char* path;
    int result;
  } cases[] = {{"/download/modules/vendor.exe", 0},
               {"/download/modules/other-org.exe", 35},
               {"/download/modules/unsigned.exe", 35}};
  for (const auto& c : cases) {
    CHttpAccessor accessor;
    std::wstring local;
    RecordingProgress progress;
    EXPECT_EQ(DownloadSignedFile(&accessor, Url(c.path).c_str(), &local, 0, &progress), c.result) << c.path;
    // Kept for the caller only when it passed; a failed file never takes its name.
    EXPECT_EQ(fs::exists(platform::ToUtf8(local)), c.result == 0) << c.path;
    // Counting the directory's files also catches a leftover under a temporary name, which the
    // check of the returned path would miss.
    EXPECT_EQ(FilesIn(FilesDir()).size(), c.result == 0 ? 1u : 0u) << c.path;
    // Runs after failures as well, where fs::remove on a missing path just returns false. After
    // the passing case it empties the directory for the next count.
    fs::remove(platform::ToUtf8(local));
  }
}

// Covers the whole path from address to parsed keys. Both the cabinet and the expanded table must
// be gone afterwards, since the keys are then held in memory.
TEST_F(VerifiedDownload, KeyTableDownloadParsesTheTableAndRemovesIt) {
  CUpdateInfoKeyTableManager table;
  ASSERT_EQ(table.Download(0, Url("/download/tvupdate/nr_updateinfokey.cab")), 0);
  EXPECT_GT(table.GetAppCount(), 0u);
  EXPECT_GT(table.GetTotalKeyCount(), 0u);
  EXPECT_TRUE(FilesIn(InfosDir()).empty());
  // An empty address has its own result, 2, while the signature failure below is passed on as 35.
  EXPECT_EQ(table.Download(0, L""), 2);
  EXPECT_EQ(table.Download(0, Url("/download/tvupdate/nr_otherorg.cab")), 35);
}

TEST_F(VerifiedDownload, KeyTableDefaultAddressIsOnTheConfiguredGateway) {
  // The gateway host setting points the fixed address at the loopback gateway
  // (the process-wide table is built on first use, here).
  const std::string hosts = (root_.path() / "hosts.ini").string();
  // The entry carries host and port together, because the test gateway's port is not fixed.
  const std::string text = "[Hosts]\r\nDownloadGateway=127.0.0.1:" + std::to_string(gateway().port()) + "\r\n";
  ASSERT_TRUE(WriteBytes(hosts, std::vector<char>(text.begin(), text.end())));
  ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
  CUpdateInfoKeyTableManager table;
  // No address is passed in, so success shows that the built-in one was redirected by the hosts
  // file. The variable therefore has to be set before this call.
  EXPECT_EQ(table.DownloadDefault(0), 0);
  ::unsetenv("VESKA_HOSTS_FILE");
  EXPECT_GT(table.GetTotalKeyCount(), 0u);
}

}  // namespace
}  // namespace http_test
