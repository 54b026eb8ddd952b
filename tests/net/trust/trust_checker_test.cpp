// CTrustChecker: target files, single files with their log lines, folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/package/signature_check.h"
#include "manager/app/kova_manager_app_services.h"
#include "net/trust/trust_env.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using trust_test::TrustEnv;

// The application object with its log below the test root.
class TrustCheckerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps googletest from running the test body, so no test works with
  // missing samples.
  void SetUp() override {
    ASSERT_TRUE(TrustEnv::Get().ok()) << TrustEnv::Get().error();
    fs::create_directories(root_.path() / "user" / "data");
    fs::create_directories(root_.path() / "machine");
  }

  // TrustEnv returns an empty string for an unknown sample, so a misspelt name shows up as
  // TRUST_RESULT_MISSING_ARGUMENT and not as a missing file.
  std::wstring Sample(const char* name) { return platform::FromUtf8(TrustEnv::Get().sample(name)); }
  // The folder lies below this test's own root and may already exist. The name can look like a
  // program's, as "dir.exe" does below.
  std::wstring Folder(const char* name) {
    fs::path p = root_.path() / name;
    fs::create_directories(p);
    return platform::FromUtf8(p.string());
  }
  // The name is independent of the content, so a test can give a program the extension of a
  // library. A failed ASSERT leaves only this helper; the calling test goes on.
  void Put(const std::wstring& folder, const char* sample, const std::string& as) {
    ASSERT_TRUE(veska_fixtures::CopyFile(TrustEnv::Get().sample(sample), platform::ToUtf8(folder) + "/" + as));
  }
  // Returns a copy, so it has to be called after the checks whose lines are wanted.
  std::wstring Log() { return app_.LogWide(); }

  // Declared before app_ because the application's log lies below this root: members are built in
  // this order and destroyed in reverse.
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  CTrustChecker checker_;
};

TEST_F(TrustCheckerTest, TargetFilesAreProgramsAndInstallersByExtension) {
  // None of these paths has to exist, since only the name counts. Case is ignored, the last
  // extension decides, a dot in a folder name does not count, and a bare ".exe" is a target.
  struct {
    const wchar_t* path;
    int target;
  } cases[] = {
      {L"/a/setup.exe", 1}, {L"/a/SETUP.EXE", 1}, {L"/a/b.msi", 1},   {L"/a/b.MsP", 1},
      {L"/a/b.cab", 0},     {L"/a/b.txt", 0},     {L"/a/b.dll", 0},   {L"/a/noext", 0},
      {L"/a.exe/noext", 0}, {L"", 0},             {L"/a/b.exe.txt", 0}, {L"/a/.exe", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(checker_.IsTargetFile(c.path), c.target) << platform::ToUtf8(c.path);
}

TEST_F(TrustCheckerTest, SingleFilesGiveTheirCodesAndLogLines) {
  const std::wstring vendor = Sample("vendor.exe");
  const std::wstring otherOrg = Sample("other-org.exe");  // any valid signature passes here
  const std::wstring unsignedExe = Sample("unsigned.exe");
  const std::wstring tampered = Sample("tampered-body.exe");
  const std::wstring folder = Folder("single");
  const std::wstring dll = platform::JoinPath(folder, L"library.dll");
  // The library is really an unsigned program. Its name must rule it out before its signature is
  // looked at, or the result would be CHECK_FAILED.
  Put(folder, "unsigned.exe", "library.dll");

  EXPECT_EQ(checker_.CheckFileTrusted(L""), TRUST_RESULT_MISSING_ARGUMENT);
  EXPECT_EQ(checker_.CheckFileTrusted(vendor), TRUST_RESULT_SUCCESS);
  EXPECT_EQ(checker_.CheckFileTrusted(otherOrg), TRUST_RESULT_SUCCESS);
  EXPECT_EQ(checker_.CheckFileTrusted(unsignedExe), TRUST_RESULT_CHECK_FAILED);
  EXPECT_EQ(checker_.CheckFileTrusted(tampered), TRUST_RESULT_CHECK_FAILED);
  EXPECT_EQ(checker_.CheckFileTrusted(dll), TRUST_RESULT_NOT_TARGET_FILE);
  EXPECT_EQ(checker_.CheckFileTrusted(platform::JoinPath(folder, L"missing.exe")), TRUST_RESULT_FILE_NOT_FOUND);
  // A folder with a program's name passes the extension test but is no file, so it gets the same
  // code as a missing one.
  EXPECT_EQ(checker_.CheckFileTrusted(Folder("dir.exe")), TRUST_RESULT_FILE_NOT_FOUND);

  const std::wstring log = Log();
  auto has = [&](const std::wstring& text) { return log.find(text) != std::wstring::npos; };
  EXPECT_TRUE(has(L"[INFO]") || has(L"INFO")) << platform::ToUtf8(log);
  EXPECT_TRUE(has(L"[CheckFileTrusted]Start..."));
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]TargetFile is \"%s\"", vendor)));
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]Succeeded WinVerifyTrust. Target is \"%s\".", vendor)));
  // A missing signature is logged by name, while the other failures take the general line with the
  // code in hexadecimal.
  EXPECT_TRUE(has(platform::Format(
      L"[CheckFileTrusted]Failed WinVerifyTrust(TRUST_E_NOSIGNATURE). Target is \"%s\".", unsignedExe)));
  // 0x80096010 is TRUST_E_BAD_DIGEST: the signature is present, but the body no longer matches it.
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x80096010",
                                   tampered)));
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]\"%s\" is not TargetFile.", dll)));
  EXPECT_TRUE(has(L"is not found."));
  // No verification was attempted for the library.
  EXPECT_FALSE(has(platform::Format(L"Target is \"%s\"", dll)));
}

// A vendor package signed by a certificate that has expired since passes
// when it was time-stamped while the certificate was valid; a bad time stamp
// fails it with its own code in the log line.
TEST_F(TrustCheckerTest, TimeStampedFilesOfAnExpiredSigner) {
  // The signer's certificate has expired for all four files; they differ only in the stamp: a
  // token, a countersignature, one from an untrusted authority, and none.
  const std::wstring stamped = Sample("expired-timestamped.exe");
  const std::wstring countersigned = Sample("expired-countersigned.exe");
  const std::wstring badStamp = Sample("expired-untrusted-tsa.exe");
  const std::wstring noStamp = Sample("expired.exe");
  EXPECT_EQ(checker_.CheckFileTrusted(stamped), TRUST_RESULT_SUCCESS);
  EXPECT_EQ(checker_.CheckFileTrusted(countersigned), TRUST_RESULT_SUCCESS);
  EXPECT_EQ(checker_.CheckFileTrusted(badStamp), TRUST_RESULT_CHECK_FAILED);
  EXPECT_EQ(checker_.CheckFileTrusted(noStamp), TRUST_RESULT_CHECK_FAILED);
  // IsSignedByVendor also compares the publisher and has to judge time stamps in the same way as
  // the checker.
  EXPECT_EQ(IsSignedByVendor(stamped, GetExpectedPublisherName()), 1);
  EXPECT_EQ(IsSignedByVendor(badStamp, GetExpectedPublisherName()), 0);

  const std::wstring log = Log();
  auto has = [&](const std::wstring& text) { return log.find(text) != std::wstring::npos; };
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]Succeeded WinVerifyTrust. Target is \"%s\".", stamped)));
  // 0x80096005 is TRUST_E_TIME_STAMP. A bad stamp is an error of its own and does not fall back to
  // the expired certificate.
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x80096005",
                                   badStamp)));
  // 0x800b0101 is CERT_E_EXPIRED, the result when no stamp shows that the signature was made in
  // time.
  EXPECT_TRUE(has(platform::Format(L"[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x800b0101",
                                   noStamp)))
      << platform::ToUtf8(log);
}

TEST_F(TrustCheckerTest, FoldersPassOnlyWhenEveryTargetFilePasses) {
  const std::wstring good = Folder("good");
  Put(good, "vendor.exe", "a.exe");
  Put(good, "vendor64.exe", "b.EXE");
  // This cabinet is unsigned, so the folder would fail if cabinets were checked.
  Put(good, "unsigned.cab", "c.cab");  // not a target: never checked
  EXPECT_EQ(checker_.CheckDirectoryTrusted(good), TRUST_RESULT_SUCCESS);

  // One bad file fails the folder whatever the order; every file is still checked.
  for (const char* bad : {"0-bad.exe", "z-bad.exe"}) {
    // Each round has a folder of its own, so the bad file of the first cannot affect the second.
    // The prefixes 0 and z place the bad file before and after the good ones by name.
    const std::wstring folder = Folder(bad);
    Put(folder, "vendor.exe", "m-good.exe");
    Put(folder, "unsigned.exe", bad);
    Put(folder, "vendor.exe", "n-good.exe");
    EXPECT_EQ(checker_.CheckDirectoryTrusted(folder), TRUST_RESULT_CHECK_FAILED) << bad;
    const std::wstring log = Log();
    // Both good files must appear in the log. A check that stopped at the first failure could
    // leave one out and still return the same code.
    EXPECT_NE(log.find(platform::JoinPath(folder, L"m-good.exe")), std::wstring::npos);
    EXPECT_NE(log.find(platform::JoinPath(folder, L"n-good.exe")), std::wstring::npos);
  }

  // A file named like an installer that is none never passes.
  const std::wstring msi = Folder("msi");
  Put(msi, "vendor.exe", "a.exe");
  // The extension makes this text file a target, and the signed program beside it must not make up
  // for its missing signature.
  ASSERT_TRUE(veska_fixtures::WriteText(platform::ToUtf8(msi) + "/b.msi", "not a signed installer"));
  EXPECT_EQ(checker_.CheckDirectoryTrusted(msi), TRUST_RESULT_CHECK_FAILED);

  // Signed installers and patches pass beside signed programs; one unsigned
  // program fails the folder whichever comes first.
  const std::wstring installers = Folder("installers");
  Put(installers, "vendor.exe", "a.exe");
  // The upper-case extension shows that a folder scan matches names as IsTargetFile does, without
  // regard to case.
  Put(installers, "vendor.msi", "b.MSI");
  Put(installers, "vendor-dse.msi", "c.msi");
  Put(installers, "vendor.msp", "d.msp");
  EXPECT_EQ(checker_.CheckDirectoryTrusted(installers), TRUST_RESULT_SUCCESS);
  for (const char* bad : {"0-unsigned.exe", "z-unsigned.exe"}) {
    const std::wstring folder = Folder((std::string("mixed-") + bad).c_str());
    Put(folder, "unsigned.exe", bad);
    Put(folder, "vendor.msi", "m.msi");
    EXPECT_EQ(checker_.CheckDirectoryTrusted(folder), TRUST_RESULT_CHECK_FAILED) << bad;
    // The folder's code alone would not show that the installer was verified; the success line
    // proves it was checked and passed beside the unsigned program.
    EXPECT_NE(Log().find(platform::Format(L"[CheckFileTrusted]Succeeded WinVerifyTrust. Target is \"%s\".",
                                          platform::JoinPath(folder, L"m.msi"))),
              std::wstring::npos);
  }
  // Changed content in an installer has to give the same digest error as a changed program body.
  const std::wstring tampered = Sample("tampered-stream.msi");
  EXPECT_EQ(checker_.CheckFileTrusted(tampered), TRUST_RESULT_CHECK_FAILED);
  EXPECT_NE(Log().find(platform::Format(L"[CheckFileTrusted]Failed WinVerifyTrust. Target is \"%s\". err is 0x80096010",
                                        tampered)),
            std::wstring::npos);

  // Only cabinets and text: nothing to check. Sub-folders are not entered.
  const std::wstring none = Folder("none");
  // The cabinet's signature is good, but a file that is no target does not count as a success
  // either.
  Put(none, "vendor.cab", "a.cab");
  ASSERT_TRUE(veska_fixtures::WriteText(platform::ToUtf8(none) + "/readme.txt", "text"));
  // A folder named like a program must not be taken for a target file.
  fs::create_directories(platform::ToUtf8(none) + "/sub.exe");
  fs::create_directories(platform::ToUtf8(none) + "/sub");
  // If sub-folders were entered, this unsigned program would turn the result into CHECK_FAILED.
  ASSERT_TRUE(veska_fixtures::CopyFile(TrustEnv::Get().sample("unsigned.exe"), platform::ToUtf8(none) + "/sub/x.exe"));
  EXPECT_EQ(checker_.CheckDirectoryTrusted(none), TRUST_RESULT_NO_TARGET_FILE);

  EXPECT_EQ(checker_.CheckDirectoryTrusted(L""), TRUST_RESULT_MISSING_ARGUMENT);
  // A folder that does not exist is reported like one without targets; only the empty path has a
  // code of its own.
  EXPECT_EQ(checker_.CheckDirectoryTrusted(platform::JoinPath(good, L"absent")), TRUST_RESULT_NO_TARGET_FILE);
}

TEST_F(TrustCheckerTest, HostAddressesOfTheDownloadAddress) {
  // Port and path are dropped, and a literal address comes back as it is.
  EXPECT_EQ(GetDownloadHostAddresses(L"https://127.0.0.1:8443/download/tvupdate/nr_a.cab"), L"127.0.0.1");
  const std::wstring local = GetDownloadHostAddresses(L"https://localhost/download/x.cab");
  // Searched for and not compared, because localhost may resolve to further addresses such as ::1.
  EXPECT_NE(local.find(L"127.0.0.1"), std::wstring::npos) << platform::ToUtf8(local);
  EXPECT_EQ(GetDownloadHostAddresses(L""), L"");
  EXPECT_EQ(GetDownloadHostAddresses(L"not an address"), L"");
  // The top-level domain .invalid is reserved and never resolves, so this tests a failed lookup:
  // the result is empty, as it is for text without a host.
  EXPECT_EQ(GetDownloadHostAddresses(L"https://no-such-host.invalid/x.cab"), L"");
}

}  // namespace
