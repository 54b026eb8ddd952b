/*
 * Checks that Decompress unpacks the cabinet of a properly signed package and answers damaged,
 * unsigned or foreign ones with a result code and no output. One PKI serves the whole suite;
 * before each test the vendor root setting is pointed at it and the trust store is reset, so what
 * Sign signs with the vendor identity is accepted. A typical test builds a cabinet, wraps it in a
 * PE image with Package and passes wide paths to Decompress. Signing comes after the cabinet is
 * built, so a cabinet cut earlier exercises the unpacking, while a byte flipped later exercises
 * the signature check.
 */
#include "common/package/decompressor.h"

#include <gtest/gtest.h>

#include "net/extract/extract_support.h"
#include "platform/authenticode.h"
#include "platform/codepage.h"
#include "platform/strformat.h"
#include "support/test_app.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace {

using namespace extract_test;

// A tiny static x86-64 ELF program that creates the file at markerPath and
// exits with 0: the evidence that a package was run.
std::vector<std::uint8_t> MarkerElf(const std::string& markerPath) {
  // The lea counts from the end of its own 7 bytes. The instructions after it take 5 + 5 + 5 + 2 +
  // 5 + 2 + 2 = 26 = 0x1a bytes, so the path must follow the last syscall directly. Adding or
  // removing an instruction changes that displacement.
  std::vector<std::uint8_t> code = {
      0x48, 0x8d, 0x3d, 0x1a, 0x00, 0x00, 0x00,  // lea rdi, [rip + path]
      0xbe, 0x41, 0x00, 0x00, 0x00,              // mov esi, O_WRONLY | O_CREAT
      0xba, 0xa4, 0x01, 0x00, 0x00,              // mov edx, 0644
      0xb8, 0x02, 0x00, 0x00, 0x00,              // mov eax, open
      0x0f, 0x05,                                // syscall
      0xb8, 0x3c, 0x00, 0x00, 0x00,              // mov eax, exit
      0x31, 0xff,                                // xor edi, edi
      0x0f, 0x05,                                // syscall
  };
  code.insert(code.end(), markerPath.begin(), markerPath.end());
  // The open system call reads the path up to a zero byte.
  code.push_back(0);
  // One 64-byte ELF header and one 56-byte program header come before the code, so the entry point
  // is 0x400000 + 120 = 0x400078.
  constexpr std::uint64_t kBase = 0x400000, kHeaders = 64 + 56;
  const std::uint64_t total = kHeaders + code.size();
  std::vector<std::uint8_t> elf;
  // Appends the low bytes of v, lowest first, as a little-endian file needs: put(0x3e, 2) gives 3e
  // 00.
  auto put = [&](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) elf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  elf.reserve(total);
  for (int b : {0x7f, 0x45, 0x4c, 0x46, 2, 1, 1}) put(static_cast<std::uint64_t>(b), 1);  // "\x7fELF", 64-bit, LE
  // The seven bytes above and these nine fill the 16 bytes of e_ident.
  put(0, 8), put(0, 1);  // ABI version and padding
  // Type 2 is an executable with fixed addresses and 0x3e is x86-64. The program header starts at
  // 64, right behind this header, and there is no section table.
  put(2, 2), put(0x3e, 2), put(1, 4), put(kBase + kHeaders, 8), put(64, 8), put(0, 8), put(0, 4);
  put(64, 2), put(56, 2), put(1, 2), put(64, 2), put(0, 2), put(0, 2);
  // A single loadable segment, readable and executable (4 + 1 = 5), maps the whole file from
  // offset 0, so the path lies in memory next to the code that uses it.
  put(1, 4), put(5, 4), put(0, 8), put(kBase, 8), put(kBase, 8), put(total, 8), put(total, 8), put(0x1000, 8);
  for (std::uint8_t b : code) put(b, 1);
  return elf;
}

// One test PKI for the suite; its root is the vendor root of the trust store.
class DecompressTest : public ::testing::Test {
 protected:
  // Runs once before the first test. A failure is recorded here, and s_pkiOk carries it to SetUp,
  // where it stops each test.
  static void SetUpTestSuite() {
    s_pkiRoot = new veska_test::TestRoot;
    s_pki = new veska_fixtures::Pki;
    std::string error;
    s_pkiOk = veska_fixtures::MakePki((s_pkiRoot->path() / "pki").string(), veska_fixtures::kDefaultPublisher, s_pki,
                                      &error);
    EXPECT_TRUE(s_pkiOk) << error;
  }
  // The PKI is written below s_pkiRoot, so that folder has to last until the final test is done.
  static void TearDownTestSuite() {
    delete s_pki;
    delete s_pkiRoot;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
    // without its certificates.
    ASSERT_TRUE(s_pkiOk);
    ::setenv("VESKA_VENDOR_ROOTS", s_pki->root.cert.c_str(), 1);
    ::unsetenv("VESKA_EXPECTED_PUBLISHER");
    // The reset follows the variables, so that roots taken from an earlier setting do not stay in
    // use.
    platform::ResetAuthenticodeTrustStore();
  }

  std::wstring W(const fs::path& p) const { return platform::FromUtf8(p.string()); }
  // Signs in place with signer (the vendor unless told otherwise).
  void Sign(const fs::path& file, const veska_fixtures::Identity* signer = nullptr) {
    // The signer reads one path and writes another, so the unsigned file is moved aside and the
    // signed one takes over its name. ASSERT_TRUE returns from Sign only: after a failure the
    // caller goes on, with the test already marked as failed.
    const fs::path unsignedCopy = file.string() + ".unsigned";
    fs::rename(file, unsignedCopy);
    std::string error;
    ASSERT_TRUE(veska_fixtures::SignFile(signer ? *signer : s_pki->vendor, unsignedCopy.string(), file.string(), &error))
        << error;
    fs::remove(unsignedCopy);
  }
  // A self-extracting package carrying cabinet, signed by the vendor unless
  // signer says otherwise (nullptr with sign = false: unsigned).
  fs::path Package(const std::string& name, const std::vector<std::uint8_t>& cabinet, bool withResource = true,
                   bool sign = true, const veska_fixtures::Identity* signer = nullptr) {
    veska_fixtures::PeOptions o;
    o.cabinet = cabinet;
    o.withCabinetResource = withResource;
    // The space in the folder name also covers paths that need quoting.
    fs::path p = root_.path() / "Downloaded Files" / name;
    WriteBytes(p, veska_fixtures::BuildPe(o));
    if (sign) Sign(p, signer);
    return p;
  }
  static veska_test::TestRoot* s_pkiRoot;
  static veska_fixtures::Pki* s_pki;
  static bool s_pkiOk;
  // googletest builds a new fixture object for each test, so folder and decompressor are not
  // shared between tests. Within a test one decompressor serves several calls, so a refused
  // package must not spoil the next call.
  veska_test::TestRoot root_;
  CDecompressor decompressor_;
};

veska_test::TestRoot* DecompressTest::s_pkiRoot = nullptr;
veska_fixtures::Pki* DecompressTest::s_pki = nullptr;
bool DecompressTest::s_pkiOk = false;

TEST_F(DecompressTest, ExtractsTheCabinetOfASelfExtractingPackage) {
  // The backslash in a cabinet name separates folders: the second entry has to arrive as
  // module.msp in a folder named data.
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
  // The cut is made before Package signs, so the signature covers the shortened cabinet and cannot
  // be the reason for the refusal.
  cutCab.resize(cutCab.size() / 2);
  fs::path noResource = Package("nores.exe", goodCab, false);
  fs::path truncated = Package("cut.exe", cutCab);
  // From out, the first ".." leads to the test root and the second to its parent, which is where
  // the check at the end looks for evil.txt.
  fs::path hostile = Package("hostile.exe", veska_fixtures::BuildStoredCabinet({{"..\\..\\evil.txt", "x"}}));
  fs::path unsignedPkg = Package("unsigned.exe", goodCab, true, false);
  // This package and the next carry complete signatures over unchanged content; only the signer
  // differs from the vendor.
  fs::path foreign = Package("foreign.exe", goodCab, true, true, &s_pki->otherOrg);
  fs::path untrusted = Package("untrusted.exe", goodCab, true, true, &s_pki->untrusted);
  fs::path tampered = Package("tampered.exe", goodCab);
  // The fixture image has 0x200 bytes of headers and 0x200 of code, so 0x400 is where the resource
  // tree begins. The flip comes after signing, so the signed content no longer matches.
  ASSERT_TRUE(veska_fixtures::FlipByte(tampered.string(), 0x400));
  // On a case-sensitive file system both names can exist side by side, so writing the second file
  // would not fail by itself; the clash has to be found by comparing names.
  fs::path twoSetups = Package("case.exe", veska_fixtures::BuildStoredCabinet({{"Setup.exe", "a"}, {"SETUP.EXE", "b"}}));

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
      {"names differing only in case", W(twoSetups), W(out), DECOMPRESS_RESULT_FAILED},
      {"unsigned package", W(unsignedPkg), W(out), DECOMPRESS_RESULT_FAILED},
      {"signed by another organisation", W(foreign), W(out), DECOMPRESS_RESULT_FAILED},
      {"signed under an untrusted root", W(untrusted), W(out), DECOMPRESS_RESULT_FAILED},
      {"changed after signing", W(tampered), W(out), DECOMPRESS_RESULT_FAILED},
  };
  // All cases share one output folder that is never created beforehand, so a folder left by one
  // case makes the checks of the later ones fail too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decompressor_.Decompress(c.package, c.output), c.expected);
    EXPECT_FALSE(fs::exists(out));  // not even the folder is left
  }
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "evil.txt"));
}

// Nothing downloaded is ever run: a native program, a script or a text file
// is refused before anything happens, whatever its name.
TEST_F(DecompressTest, NeverRunsAPackage) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the marker program is x86-64 code";
#endif
  const fs::path marker = root_.path() / "ran";
  const fs::path elf = root_.path() / "Downloaded Files" / "module.exe";
  WriteBytes(elf, MarkerElf(marker.string()));
  fs::permissions(elf, fs::perms::owner_all, fs::perm_options::add);
  // The fixture is a working program: run directly, it leaves the marker.
  if (std::system(("'" + elf.string() + "'").c_str()) != 0 || !fs::exists(marker))
    GTEST_SKIP() << "programs cannot run from the test folder";
  // The trial run has left the marker. It has to go, or the checks below would see it and blame
  // Decompress.
  fs::remove(marker);

  const fs::path script = root_.path() / "Downloaded Files" / "module.cmd";
  WriteText(script, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // Both files get the execute permission, so a missing permission cannot be what keeps them from
  // running. The script would leave the same marker as the program, so one check serves both.
  fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
  const fs::path out = root_.path() / "out";
  for (const fs::path& package : {elf, script}) {
    SCOPED_TRACE(package.string());
    EXPECT_EQ(decompressor_.Decompress(W(package), W(out)), DECOMPRESS_RESULT_FAILED);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(out));
  }
}

// A cabinet signed on its own (no package around it) is expanded too.
TEST_F(DecompressTest, ExtractsASignedCabinet) {
  const fs::path cab = root_.path() / "Downloaded Files" / "module.cab";
  WriteBytes(cab, veska_fixtures::BuildStoredCabinet({{"Setup.exe", "setup"}, {"sub\\data.bin", "data"}}));
  Sign(cab);
  const fs::path out = root_.path() / "out";
  ASSERT_EQ(decompressor_.Decompress(W(cab), W(out)), DECOMPRESS_RESULT_SUCCESS);
  // The listing is compared as a whole, so a stray temporary file fails the test as well.
  EXPECT_EQ(Listing(out), (std::set<std::string>{"Setup.exe", "sub/", "sub/data.bin"}));
  EXPECT_EQ(ReadText(out / "sub" / "data.bin"), "data");
}

// The expansion limits are settings; a package beyond one leaves nothing.
TEST_F(DecompressTest, ExpansionLimitsRefuseLargePackages) {
  // The contents are 3 MiB = 3145728 bytes plus the 5 bytes of "small", 3145733 in all. That is
  // two files against a limit of 1, a 3 MiB file against 2, and a total 5 bytes over a limit of 3
  // but well within 4.
  const std::string big(3 << 20, 'b');
  const fs::path pkg = Package("big.exe", veska_fixtures::BuildStoredCabinet({{"a.bin", big}, {"b.bin", "small"}}));
  const fs::path out = root_.path() / "out";
  struct Case {
    const char* variable;
    const char* value;
    int expected;
  } cases[] = {
      {"VESKA_EXPAND_MAX_FILES", "1", DECOMPRESS_RESULT_FAILED},
      {"VESKA_EXPAND_MAX_FILE_MB", "2", DECOMPRESS_RESULT_FAILED},
      {"VESKA_EXPAND_MAX_TOTAL_MB", "3", DECOMPRESS_RESULT_FAILED},
      {"VESKA_EXPAND_MAX_TOTAL_MB", "4", DECOMPRESS_RESULT_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Each case starts without an output folder, so what is found afterwards comes from its own
    // run.
    fs::remove_all(out);
    ::setenv(c.variable, c.value, 1);
    EXPECT_EQ(decompressor_.Decompress(W(pkg), W(out)), c.expected);
    ::unsetenv(c.variable);
    if (c.expected != DECOMPRESS_RESULT_SUCCESS) {
      // Listing gives an empty set for a missing folder too, so both no folder and an empty one
      // pass here.
      EXPECT_TRUE(Listing(out).empty());
    }
  }
}

// The log lines of a run, read back from the tool's real log file.
TEST_F(DecompressTest, LogsEveryStepWithTheExitCode) {
  veska_test::TestApp app;
  auto cut = veska_fixtures::BuildStoredCabinet({{"a.txt", std::string(50000, 'a')}});
  cut.resize(cut.size() / 2);
  fs::path fails = Package("fails.exe", cut);
  fs::path unsignedPkg = Package("unsigned.exe", cut, true, false);
  // With a space in the name, the expected lines show how the folder is quoted in the log.
  fs::path out = root_.path() / "out dir";
  EXPECT_EQ(decompressor_.Decompress(W(fails), W(out)), DECOMPRESS_RESULT_FAILED);
  EXPECT_EQ(decompressor_.Decompress(W(unsignedPkg), W(out)), DECOMPRESS_RESULT_FAILED);
  EXPECT_EQ(decompressor_.Decompress(W(root_.path() / "none.exe"), W(out)), DECOMPRESS_RESULT_FILE_NOT_FOUND);
  fs::path text = root_.path() / "text.exe";
  WriteText(text, "plain text");
  EXPECT_EQ(decompressor_.Decompress(W(text), W(out)), DECOMPRESS_RESULT_FAILED);
  ASSERT_NE(app.GetLogger(), nullptr);
  const std::wstring log = app.LogWide();
  // A braced list in a range-based for needs elements of one type, hence the std::wstring around
  // the plain literals. Each line is searched for in the whole log, so neither order nor number is
  // checked, but the text has to match character for character, line end included.
  for (const std::wstring& line : {
           L"[INFO][Decompress]Function Start.Target is \"" + W(fails) + L"\".OutputDir is \"" + W(out) + L"\"\r\n",
           L"[INFO][Decompress] args is \"/C /T:\"" + W(out) + L"\"\"\r\n",
           std::wstring(L"[INFO][Decompress]ShellExecute is successfull\r\n"),
           std::wstring(L"[INFO][Decompress]Process is terminate.Result is failed.err is 0x0000000d(13)\r\n"),
           std::wstring(L"[ERROR][Decompress]Failed.ShellExecute. err is 5\r\n"),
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
  // A cabinet data block holds at most 32768 bytes uncompressed, so 70000 bytes need three blocks
  // and the unpacking has to join them.
  WriteText(src / "Setup.exe", std::string(70000, 's'));
  WriteText(src / "readme.txt", "module");
  std::string error;
  const fs::path cab = root_.path() / "module.cab";
  // The files are handed over with full paths, yet they are expected under their bare names at the
  // top of the output folder.
  ASSERT_TRUE(veska_fixtures::MakeCabinet(cab.string(), {(src / "Setup.exe").string(), (src / "readme.txt").string()},
                                          &error))
      << error;
  veska_fixtures::PeOptions o;
  o.pe32Plus = true;
  o.withCabinetResource = true;
  o.cabinet = ReadBytes(cab);
  const fs::path unsignedPkg = root_.path() / "unsigned.exe";
  WriteBytes(unsignedPkg, veska_fixtures::BuildPe(o));
  const fs::path signedPkg = root_.path() / "signed.exe";
  ASSERT_TRUE(veska_fixtures::SignFile(s_pki->vendor, unsignedPkg.string(), signedPkg.string(), &error)) << error;

  const fs::path out = root_.path() / "out";
  ASSERT_EQ(decompressor_.Decompress(W(signedPkg), W(out)), DECOMPRESS_RESULT_SUCCESS);
  EXPECT_EQ(ReadText(out / "Setup.exe"), std::string(70000, 's'));
  EXPECT_EQ(ReadText(out / "readme.txt"), "module");
}

}  // namespace
