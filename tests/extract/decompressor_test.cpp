/*
 * Runs CDecompressor on packages written below a temporary test root and checks the result code
 * together with what ends up on disk or in the log. A test builds or copies a package, then hands
 * its path and an output folder to Decompress as wide strings. PE images carrying a cabinet
 * resource are unpacked, native programs are run and judged by their exit code, and input that is
 * neither must give an error code.
 */
#include "manager/net/decompressor.h"

#include <gtest/gtest.h>

#include "extract/extract_support.h"
#include "platform/codepage.h"
#include "platform/strformat.h"
#include "support/test_app.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace {

using namespace extract_test;

// gtest constructs a new fixture for each test, so every test starts with its own root_ and
// decompressor_.
class DecompressTest : public ::testing::Test {
 protected:
  std::wstring W(const fs::path& p) const { return platform::FromUtf8(p.string()); }
  // With withResource false the cabinet is still passed in the options, so the missing resource is
  // the one difference from a good package. The blank in "Downloaded Files" means each package
  // built here has a path that breaks if it is split at spaces.
  fs::path Package(const std::string& name, const std::vector<std::uint8_t>& cabinet, bool withResource = true) {
    veska_fixtures::PeOptions o;
    o.cabinet = cabinet;
    o.withCabinetResource = withResource;
    fs::path p = root_.path() / "Downloaded Files" / name;
    WriteBytes(p, veska_fixtures::BuildPe(o));
    return p;
  }
  veska_test::TestRoot root_;
  CDecompressor decompressor_;
};

TEST_F(DecompressTest, ExtractsTheCabinetOfASelfExtractingPackage) {
  // The backslash in the cabinet's entry name is a folder separator: data\module.msp must arrive
  // as module.msp inside a data subfolder.
  auto cab = veska_fixtures::BuildStoredCabinet({{"Setup.exe", "setup program"}, {"data\\module.msp", "patch"}});
  fs::path pkg = Package("module.exe", cab);
  fs::path out = root_.path() / "cache" / "0000000000000001";  // created on demand
  ASSERT_EQ(decompressor_.Decompress(W(pkg), W(out)), DECOMPRESS_RESULT_SUCCESS);
  EXPECT_EQ(ReadText(out / "Setup.exe"), "setup program");
  EXPECT_EQ(ReadText(out / "data" / "module.msp"), "patch");
}

TEST_F(DecompressTest, ResultCodes) {
  fs::path out = root_.path() / "out";
  fs::path textFile = root_.path() / "readme.exe";
  WriteText(textFile, "not a program");
  fs::path folder = root_.path() / "folder.exe";
  fs::create_directories(folder);
  auto goodCab = veska_fixtures::BuildStoredCabinet({{"a.txt", std::string(50000, 'a')}});
  auto cutCab = goodCab;
  // Half of a cabinet holding 50000 stored bytes ends inside the file data, so the failure comes
  // after a readable header, and no partial a.txt may stay behind.
  cutCab.resize(cutCab.size() / 2);
  fs::path noResource = Package("nores.exe", goodCab, false);
  fs::path truncated = Package("cut.exe", cutCab);
  // Counted from root/out, the two parent steps lead to the folder above the test root, which is
  // where the last check of this test looks.
  fs::path hostile = Package("hostile.exe", veska_fixtures::BuildStoredCabinet({{"..\\..\\evil.txt", "x"}}));

  // The "no folder" case uses a package that would fail by itself, so its expected code shows that
  // the arguments are checked before the package is opened.
  struct Case {
    const char* what;
    std::wstring package, output;
    int expected;
  } cases[] = {
      {"no package", L"", W(out), DECOMPRESS_RESULT_MISSING_ARGUMENT},
      {"no folder", W(noResource), L"", DECOMPRESS_RESULT_MISSING_ARGUMENT},
      {"missing file", W(root_.path() / "none.exe"), W(out), DECOMPRESS_RESULT_FILE_NOT_FOUND},
      {"a folder", W(folder), W(out), DECOMPRESS_RESULT_FILE_NOT_FOUND},
      {"not a program", W(textFile), W(out), DECOMPRESS_RESULT_FAILED},
      {"no cabinet resource", W(noResource), W(out), DECOMPRESS_RESULT_FAILED},
      {"truncated cabinet", W(truncated), W(out), DECOMPRESS_RESULT_FAILED},
      {"hostile names", W(hostile), W(out), DECOMPRESS_RESULT_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decompressor_.Decompress(c.package, c.output), c.expected);
    // All cases share one output folder, so a file left by one case also fails the cases after it.
    EXPECT_TRUE(Listing(out).empty());
  }
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "evil.txt"));
}

TEST_F(DecompressTest, RunsNativePackagesAndJudgesTheExitCode) {
  fs::path ok = root_.path() / "ok.bin";
  fs::path fails = root_.path() / "fails.bin";
  // copy_file carries the execute permission over, which the copy needs in order to be started.
  // /bin/true exits with 0 and /bin/false with 1.
  fs::copy_file("/bin/true", ok);
  fs::copy_file("/bin/false", fails);
  EXPECT_EQ(decompressor_.Decompress(W(ok), W(root_.path() / "out")), DECOMPRESS_RESULT_SUCCESS);
  EXPECT_EQ(decompressor_.Decompress(W(fails), W(root_.path() / "out")), DECOMPRESS_RESULT_FAILED);
  // A folder name with shell syntax is only ever an argument.
  EXPECT_EQ(decompressor_.Decompress(W(ok), W(root_.path() / "out\"; touch pwned; \"")), DECOMPRESS_RESULT_SUCCESS);
  EXPECT_FALSE(fs::exists("pwned"));
}

// The log lines of a run, read back from the tool's real log file.
TEST_F(DecompressTest, LogsEveryStepWithTheExitCode) {
  // The fixture's decompressor_ already exists when the app is created, so its messages have to
  // reach a logger that was set up later.
  veska_test::TestApp app;
  fs::path fails = root_.path() / "fails.bin";
  fs::copy_file("/bin/false", fails);
  fs::path out = root_.path() / "out dir";
  EXPECT_EQ(decompressor_.Decompress(W(fails), W(out)), DECOMPRESS_RESULT_FAILED);
  EXPECT_EQ(decompressor_.Decompress(W(root_.path() / "none.exe"), W(out)), DECOMPRESS_RESULT_FILE_NOT_FOUND);
  fs::path text = root_.path() / "text.exe";
  WriteText(text, "plain text");
  EXPECT_EQ(decompressor_.Decompress(W(text), W(out)), DECOMPRESS_RESULT_FAILED);
  ASSERT_NE(app.GetLogger(), nullptr);
  const std::wstring log = app.LogWide();
  // The first four lines belong to the run of fails.bin, the fifth to the missing file, the last
  // to the text file. Each is searched for separately, so their order is not checked, but wording,
  // spelling and the closing \r\n must match exactly. The bare literals are wrapped in
  // std::wstring because the braced list needs one element type.
  for (const std::wstring& line : {
           L"[INFO][Decompress]Function Start.Target is \"" + W(fails) + L"\".OutputDir is \"" + W(out) + L"\"\r\n",
           L"[INFO][Decompress] args is \"/C /T:\"" + W(out) + L"\"\"\r\n",
           std::wstring(L"[INFO][Decompress]ShellExecute is successfull\r\n"),
           std::wstring(L"[INFO][Decompress]Process is terminate.Result is failed.err is 0x00000001(1)\r\n"),
           L"[WARN][Decompress]File\"" + W(root_.path() / "none.exe") + L"\" is not found.\r\n",
           std::wstring(L"[ERROR][Decompress]Failed.ShellExecute. err is 11\r\n"),
       }) {
    EXPECT_NE(log.find(line), std::wstring::npos) << platform::ToUtf8(line) << "\n" << platform::ToUtf8(log);
  }
}

// A package as the fixture builder makes the vendor's: a PE32+ image whose
// cabinet (gcab, MSZIP) sits in RT_RCDATA "CABINET", signed with osslsigncode.
TEST_F(DecompressTest, ExtractsASignedFixturePackage) {
  fs::path src = root_.path() / "src";
  // 70000 bytes exceed the 32768 that one cabinet data block can hold, so the file spans three
  // blocks and unpacking has to join them.
  WriteText(src / "Setup.exe", std::string(70000, 's'));
  WriteText(src / "readme.txt", "module");
  std::string error;
  const fs::path cab = root_.path() / "module.cab";
  ASSERT_TRUE(veska_fixtures::MakeCabinet(cab.string(), {(src / "Setup.exe").string(), (src / "readme.txt").string()},
                                          &error))
      << error;
  veska_fixtures::PeOptions o;
  o.pe32Plus = true;
  o.withCabinetResource = true;
  o.cabinet = ReadBytes(cab);
  const fs::path unsignedPkg = root_.path() / "unsigned.exe";
  WriteBytes(unsignedPkg, veska_fixtures::BuildPe(o));
  veska_fixtures::Pki pki;
  ASSERT_TRUE(veska_fixtures::MakePki((root_.path() / "pki").string(), veska_fixtures::kDefaultPublisher, &pki, &error))
      << error;
  const fs::path signedPkg = root_.path() / "signed.exe";
  // Signing comes last because the signature covers the finished image. It is added to the file,
  // and the cabinet resource must still be found afterwards.
  ASSERT_TRUE(veska_fixtures::SignFile(pki.vendor, unsignedPkg.string(), signedPkg.string(), &error)) << error;

  const fs::path out = root_.path() / "out";
  ASSERT_EQ(decompressor_.Decompress(W(signedPkg), W(out)), DECOMPRESS_RESULT_SUCCESS);
  EXPECT_EQ(ReadText(out / "Setup.exe"), std::string(70000, 's'));
  EXPECT_EQ(ReadText(out / "readme.txt"), "module");
}

}  // namespace
