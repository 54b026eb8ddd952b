/*
 * Expands real and hand-built cabinets into a fresh folder and compares what lies on disk
 * afterwards with what was there before. Good cabinets come from gcab; the ones with odd names,
 * cut data or clashing entries are put together in memory, so that each fault is exact. The main
 * rule under test is all or nothing: a refused or failed expansion gives an error code and leaves
 * the target folder, and in several tests its parent, as it was. Other tests cover links in the
 * target, limits, flushing and reading from an already open file.
 */
#include "platform/cabinet.h"

#include <gtest/gtest.h>

#include "net/extract/extract_support.h"
#include "platform/durable.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"
#include "support/build_paths.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace {

using namespace extract_test;
using veska_fixtures::BuildStoredCabinet;

// The target lies one level down, in area, so a file that escapes with ".." or a temp file left
// beside the target shows up in a listing of area, still inside the test root.
class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = root_.path() / "area" / "target";
    fs::create_directories(target_);
  }
  std::wstring Target() const { return platform::FromUtf8(target_.string()); }
  LONG ExpandBytes(const std::vector<std::uint8_t>& cab, platform::CabinetResult* result = nullptr,
                   const platform::CabinetOptions& options = {}) {
    return platform::ExpandCabinetBytes(cab.data(), cab.size(), Target(), result, options);
  }
  veska_test::TestRoot root_;
  fs::path target_;
};

TEST_F(CabinetTest, ExpandsEveryFileOfAGcabCabinetWithFolders) {
  fs::path src = root_.path() / "src";
  std::string big;
  // Letters in a fixed scattered order: 7919 % 26 is 15, so the text starts with a, p, e. Its
  // 200000 bytes need at least seven cabinet blocks of at most 32768 bytes, so the file has to be
  // joined across blocks.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919) % 26);
  WriteText(src / "nr_key.tbl", "<tavrinOnlineUpdate/>\n");
  WriteText(src / "sub" / "deep" / "big.bin", big);
  WriteText(src / "empty.txt", "");
  fs::path cab = root_.path() / "ok.cab";
  ASSERT_TRUE(MakeGcab(src, cab, {"nr_key.tbl", "sub/deep/big.bin", "empty.txt"}));

  for (bool fromFile : {true, false}) {
    // The folder is emptied between the rounds; otherwise the files of the first could hide a
    // failure of the second.
    fs::remove_all(target_);
    fs::create_directories(target_);
    platform::CabinetResult result;
    LONG rc = fromFile ? platform::ExpandCabinetFile(platform::FromUtf8(cab.string()), Target(), &result)
                       : ExpandBytes(ReadBytes(cab), &result);
    ASSERT_EQ(rc, ERROR_SUCCESS) << fromFile;
    EXPECT_EQ(ReadText(target_ / "nr_key.tbl"), "<tavrinOnlineUpdate/>\n");
    EXPECT_EQ(ReadText(target_ / "sub" / "deep" / "big.bin"), big);
    EXPECT_TRUE(fs::exists(target_ / "empty.txt"));
    // The result counts files and not folders: three here, while the listing has five entries,
    // with folders marked by a slash at the end.
    EXPECT_EQ(result.files.size(), 3u);
    EXPECT_EQ(Listing(target_), (std::set<std::string>{"nr_key.tbl", "empty.txt", "sub/", "sub/deep/",
                                                       "sub/deep/big.bin"}));
  }
}

// Both kinds of slash separate components, and "." or empty components fall away: ".\b.txt"
// becomes b.txt and "c//d.txt" becomes c/d.txt.
TEST_F(CabinetTest, BackslashNamesBecomeFoldersAndDotComponentsAreDropped) {
  auto cab = BuildStoredCabinet({{"dir\\sub\\a.txt", "A"}, {".\\b.txt", "B"}, {"c//d.txt", "D"}});
  ASSERT_EQ(ExpandBytes(cab), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(target_ / "dir" / "sub" / "a.txt"), "A");
  EXPECT_EQ(ReadText(target_ / "b.txt"), "B");
  EXPECT_EQ(ReadText(target_ / "c" / "d.txt"), "D");
}

// A hostile name anywhere refuses the whole cabinet: nothing is written,
// inside or outside the target folder.
TEST_F(CabinetTest, RefusesHostileNamesAndWritesNothing) {
  // Names that climb out of the folder, absolute, network and drive names, and names such as "."
  // or "sub/.." that leave no file name to write to.
  const std::vector<std::string> hostile = {
      "../evil.txt", "..\\evil.txt", "sub/../../evil.txt", "sub\\..\\..\\evil.txt", "..",
      "/tmp/evil.txt", "\\evil.txt", "\\\\server\\share\\evil.txt", "C:\\evil.txt", "c:evil.txt",
      ".", "./", "sub/..",
  };
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    // The good file comes first, so an expansion that checked names while writing would already
    // have left good.txt behind.
    auto cab = BuildStoredCabinet({{"good.txt", "fine"}, {name, "evil"}});
    platform::CabinetResult result;
    EXPECT_EQ(ExpandBytes(cab, &result), platform::ERROR_BAD_PATHNAME);
    // A hostile name is reported as it stands in the cabinet, with its own slashes.
    EXPECT_EQ(result.refusedName, platform::FromUtf8(name));
    EXPECT_TRUE(Listing(target_).empty());
    EXPECT_EQ(Listing(root_.path() / "area"), std::set<std::string>{"target/"});
  }
  // An empty name: libmspack already refuses such a cabinet as damaged.
  auto empty = BuildStoredCabinet({{"good.txt", "fine"}, {"", "evil"}});
  // No exact code is asked for, because the refusal comes from the library and not from the name
  // check.
  EXPECT_NE(ExpandBytes(empty), ERROR_SUCCESS);
  EXPECT_TRUE(Listing(target_).empty());
}

// A component is refused when it is exactly "..", so "..a" and "a.." are ordinary names. "a/.." is
// refused although it would stay inside the folder: the check does not work out where such a path
// ends.
TEST_F(CabinetTest, NameCheckTable) {
  struct Case {
    const char* name;
    const char* normal;  // null: refused
  } cases[] = {
      {"a.txt", "a.txt"}, {"a\\b", "a/b"}, {"./a", "a"}, {"a/./b/", "a/b"}, {"..a", "..a"},
      {"a..", "a.."},     {"../a", nullptr}, {"a/..", nullptr}, {"/a", nullptr}, {"Z:a", nullptr},
      {"", nullptr},      {"\\", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    bool ok = platform::NormaliseCabinetName(c.name, &out);
    EXPECT_EQ(ok, c.normal != nullptr) << c.name;
    if (ok && c.normal) {
      EXPECT_EQ(out, c.normal) << c.name;
    }
  }
}

// A symbolic link inside the target folder never leads a file outside it.
TEST_F(CabinetTest, SymlinksInTheTargetAreNotFollowed) {
  fs::path outside = root_.path() / "outside";
  fs::create_directories(outside);
  WriteText(outside / "victim.txt", "original");
  // Both links point to a folder within the test root, so a write that followed one of them would
  // be seen in outside.
  fs::create_directory_symlink(outside, target_ / "linkdir");
  fs::create_symlink(outside / "victim.txt", target_ / "linkfile");

  // Through a linked folder: refused, nothing written outside.
  auto viaDir = BuildStoredCabinet({{"linkdir/evil.txt", "evil"}});
  EXPECT_NE(ExpandBytes(viaDir), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(outside / "evil.txt"));
  EXPECT_EQ(Listing(outside), std::set<std::string>{"victim.txt"});

  // Onto a link to a file: the link is replaced, its target stays untouched.
  auto onFile = BuildStoredCabinet({{"linkfile", "new content"}});
  EXPECT_EQ(ExpandBytes(onFile), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(outside / "victim.txt"), "original");
  EXPECT_FALSE(fs::is_symlink(target_ / "linkfile"));
  EXPECT_EQ(ReadText(target_ / "linkfile"), "new content");
}

TEST_F(CabinetTest, TruncatedOrDamagedCabinetsLeaveNoFile) {
  fs::path src = root_.path() / "src";
  std::string data;
  for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 131) % 251);
  WriteText(src / "first.bin", data);
  WriteText(src / "second.bin", data.substr(1000));
  fs::path cab = root_.path() / "t.cab";
  ASSERT_TRUE(MakeGcab(src, cab, {"first.bin", "second.bin"}));
  const auto full = ReadBytes(cab);

  // The cuts go from a single missing byte to an empty input. 30 bytes is less than the 36-byte
  // cabinet header, so that cut fails before any file is listed; the longer ones reach further
  // into the cabinet.
  for (std::size_t keep : {full.size() - 1, full.size() * 3 / 4, full.size() / 2, std::size_t{200}, std::size_t{30},
                           std::size_t{0}}) {
    SCOPED_TRACE(keep);
    std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(keep));
    EXPECT_NE(ExpandBytes(cut), ERROR_SUCCESS);
    EXPECT_TRUE(Listing(target_).empty());
  }
  // A stored cabinet whose last data block is cut short.
  auto stored = BuildStoredCabinet({{"a.bin", data.substr(0, 70000)}});
  // 70000 bytes need at least three blocks, so the loss of the last 10 bytes leaves the earlier
  // blocks whole. The part of a.bin that can still be read must not stay behind.
  stored.resize(stored.size() - 10);
  EXPECT_EQ(ExpandBytes(stored), ERROR_INVALID_DATA);
  EXPECT_TRUE(Listing(target_).empty());
}

TEST_F(CabinetTest, ReportsMissingInputsAndLimits) {
  const std::string text = "not a cabinet at all";
  EXPECT_EQ(platform::ExpandCabinetBytes(text.data(), text.size(), Target()), ERROR_INVALID_DATA);
  EXPECT_EQ(platform::ExpandCabinetFile(L"/nonexistent/x.cab", Target()), ERROR_FILE_NOT_FOUND);
  auto cab = BuildStoredCabinet({{"a.txt", "hello"}, {"b.txt", "world"}});
  // The target folder must exist already; it is not made by the expansion.
  EXPECT_EQ(platform::ExpandCabinetBytes(cab.data(), cab.size(), Target() + L"/missing"), ERROR_PATH_NOT_FOUND);

  platform::CabinetOptions tight;
  // Each file has 5 bytes and would fit alone; the sum of 10 is over 7. The limit is on the total,
  // and the first file must not stay either.
  tight.maxTotalBytes = 7;
  EXPECT_EQ(ExpandBytes(cab, nullptr, tight), platform::ERROR_FILE_CORRUPT);
  EXPECT_TRUE(Listing(target_).empty());
  platform::CabinetOptions fewFiles;
  fewFiles.maxFiles = 1;
  EXPECT_EQ(ExpandBytes(cab, nullptr, fewFiles), platform::ERROR_FILE_CORRUPT);
  EXPECT_TRUE(Listing(target_).empty());
}

TEST_F(CabinetTest, ExistingFilesAreReplacedWhole) {
  // Much longer than the new content, so writing over the old file without cutting it would leave
  // a tail of x.
  WriteText(target_ / "a.txt", std::string(100000, 'x'));
  auto cab = BuildStoredCabinet({{"a.txt", "short"}});
  ASSERT_EQ(ExpandBytes(cab), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(target_ / "a.txt"), "short");
  EXPECT_EQ(Listing(target_), std::set<std::string>{"a.txt"});
}

// Expansion writes without flushing: its files go to folders that a later
// run makes again, and the one that keeps them (the local cache) flushes
// their file system once before it publishes them.
TEST_F(CabinetTest, ExpansionLeavesFlushingToTheCaller) {
  WriteText(target_ / "a.txt", "old");
  auto cab = BuildStoredCabinet({{"a.txt", "A"}, {"b.txt", "B"}, {"dir\\sub\\c.txt", "C"}});
  // The counters run on for the whole process, so the test compares the difference and not the
  // values. The cabinet replaces a file, adds one and makes folders, which covers the places where
  // a flush could happen.
  const platform::DurableSyncCounts before = platform::GetDurableSyncCounts();
  ASSERT_EQ(ExpandBytes(cab), ERROR_SUCCESS);
  const platform::DurableSyncCounts after = platform::GetDurableSyncCounts();
  EXPECT_EQ(after.files - before.files, 0u);
  EXPECT_EQ(after.folders - before.folders, 0u);
  EXPECT_EQ(after.fileSystems - before.fileSystems, 0u);
  EXPECT_EQ(ReadText(target_ / "a.txt"), "A");
  EXPECT_EQ(ReadText(target_ / "dir" / "sub" / "c.txt"), "C");
}

// A failed expansion leaves the target as it was: nothing added, nothing
// replaced, no temp file, at whatever step it fails.
TEST_F(CabinetTest, FailedExpansionLeavesTheTargetAsItWas) {
  std::string data;
  for (int i = 0; i < 120000; ++i) data += static_cast<char>((i * 131) % 251);
  auto cutLate = BuildStoredCabinet({{"z.txt", "new z"}, {"keep.txt", "new keep"}, {"late.bin", data}});
  // The data of late.bin comes last, so the cut damages that file alone, and the two before it are
  // good when the error is found.
  cutLate.resize(cutLate.size() - 100);
  // The first cabinet contradicts itself, with d as a file and as a folder; the next two clash
  // with what the target already holds. Each lists a good z.txt first, which would replace the old
  // one if files were moved without a way back.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cab;
    LONG expected;
  } cases[] = {
      {"a file where a folder goes", BuildStoredCabinet({{"z.txt", "new z"}, {"d", "file"}, {"d\\x", "x"}}),
       platform::ERROR_WRITE_FAULT},
      {"the target holds a file where a folder goes",
       BuildStoredCabinet({{"z.txt", "new z"}, {"keep.txt\\x", "x"}}), platform::ERROR_WRITE_FAULT},
      {"the target holds a folder where a file goes", BuildStoredCabinet({{"z.txt", "new z"}, {"sub", "x"}}),
       platform::ERROR_WRITE_FAULT},
      {"damaged after two good files", cutLate, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one case cannot hide or cause the failure of another.
    fs::remove_all(target_);
    WriteText(target_ / "z.txt", "old z");
    WriteText(target_ / "keep.txt", "old keep");
    WriteText(target_ / "sub" / "inner.txt", "inner");
    const auto before = Listing(target_);
    EXPECT_EQ(ExpandBytes(c.cab), c.expected);
    EXPECT_EQ(Listing(target_), before);
    // The listing has names alone; a replaced file would keep its name, so the contents are
    // compared too.
    EXPECT_EQ(ReadText(target_ / "z.txt"), "old z");
    EXPECT_EQ(ReadText(target_ / "keep.txt"), "old keep");
    EXPECT_EQ(Listing(root_.path() / "area"),
              (std::set<std::string>{"target/", "target/z.txt", "target/keep.txt", "target/sub/",
                                     "target/sub/inner.txt"}));
  }
}

// Names that Windows takes for one file (or one folder) refuse the cabinet.
TEST_F(CabinetTest, RefusesNamesThatDifferOnlyInLetterCase) {
  constexpr std::uint16_t kUtf = 0x80;  // the name is UTF-8
  // The refused name is the second of the pair, with its slashes already turned: "DATA\b.txt" is
  // reported as "DATA/b.txt". That pair has different file names and clashes in the folder alone.
  // The last pair differs in a non-ASCII letter, so folding ASCII letters would not be enough.
  struct Case {
    std::vector<veska_fixtures::StoredCabinetFile> files;
    const char* refused;
  } cases[] = {
      {{{"Setup.exe", "a"}, {"SETUP.EXE", "b"}}, "SETUP.EXE"},
      {{{"a.txt", "a"}, {"a.txt", "b"}}, "a.txt"},
      {{{"data\\a.txt", "a"}, {"DATA\\b.txt", "b"}}, "DATA/b.txt"},
      {{{"\xc3\xa4.txt", "a", kUtf}, {"\xc3\x84.TXT", "b", kUtf}}, "\xc3\x84.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    platform::CabinetResult result;
    EXPECT_EQ(ExpandBytes(BuildStoredCabinet(c.files), &result), platform::ERROR_BAD_PATHNAME);
    EXPECT_EQ(result.refusedName, platform::FromUtf8(c.refused));
    EXPECT_TRUE(Listing(target_).empty());
  }
  // Different names stay different.
  ASSERT_EQ(ExpandBytes(BuildStoredCabinet({{"Setup.exe", "a"}, {"Setup.ini", "b"}, {"sub\\Setup.exe", "c"}})),
            ERROR_SUCCESS);
  // The same file name in another folder is no clash, since whole paths are compared.
  EXPECT_EQ(Listing(target_), (std::set<std::string>{"Setup.exe", "Setup.ini", "sub/", "sub/Setup.exe"}));
}

// The input a fuzzing run found leaving a temp file behind.
TEST_F(CabinetTest, FuzzFindingLeavesNothing) {
  const auto cab = ReadBytes(veska_test::SourceDir() / "fuzz/cabinet/corpus/failed_expansion_leftover.cab");
  // An input that was not found would read as empty and fail to expand as well, and the test would
  // pass without having tried it.
  ASSERT_FALSE(cab.empty());
  platform::CabinetOptions limits;
  // 16 MiB (16777216 bytes).
  limits.maxTotalBytes = 16u << 20;
  limits.maxFiles = 512;
  EXPECT_NE(ExpandBytes(cab, nullptr, limits), ERROR_SUCCESS);
  EXPECT_TRUE(Listing(target_).empty());
  EXPECT_EQ(Listing(root_.path() / "area"), std::set<std::string>{"target/"});
}

// Expanding from an open file reads that file, even when another one has
// taken its name since it was opened (checked, then swapped).
TEST_F(CabinetTest, ExpandsTheOpenFileNotTheName) {
  const fs::path cab = root_.path() / "m.cab";
  WriteBytes(cab, BuildStoredCabinet({{"a.txt", "checked"}}));
  platform::CReadOnlyFile file;
  ASSERT_EQ(file.Open(platform::FromUtf8(cab.string())), ERROR_SUCCESS);
  const fs::path other = root_.path() / "other.cab";
  WriteBytes(other, BuildStoredCabinet({{"a.txt", "swapped"}, {"b.txt", "extra"}}));
  // The rename gives the name to the other cabinet, while the open file still refers to the first
  // one. Reading by name would give "swapped" and an extra b.txt.
  fs::rename(other, cab);
  ASSERT_EQ(platform::ExpandCabinet(file, 0, file.Size(), Target()), ERROR_SUCCESS);
  EXPECT_EQ(Listing(target_), std::set<std::string>{"a.txt"});
  EXPECT_EQ(ReadText(target_ / "a.txt"), "checked");
  // A cabinet inside a larger file, and ranges that do not fit.
  std::vector<std::uint8_t> wrapped(100, 'x');
  const auto inner = BuildStoredCabinet({{"c.txt", "inner"}});
  wrapped.insert(wrapped.end(), inner.begin(), inner.end());
  wrapped.resize(wrapped.size() + 50, 'y');
  const fs::path outer = root_.path() / "outer.bin";
  WriteBytes(outer, wrapped);
  platform::CReadOnlyFile outerFile;
  ASSERT_EQ(outerFile.Open(platform::FromUtf8(outer.string())), ERROR_SUCCESS);
  // The length of the whole file counted from offset 100 ends 100 bytes past its end. Such a range
  // is refused and not shortened to fit.
  EXPECT_EQ(platform::ExpandCabinet(outerFile, 100, wrapped.size(), Target()), ERROR_INVALID_DATA);
  // The exact range, without the 100 bytes before the cabinet and the 50 after it.
  ASSERT_EQ(platform::ExpandCabinet(outerFile, 100, inner.size(), Target()), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(target_ / "c.txt"), "inner");
}

TEST_F(CabinetTest, SingleFileLimit) {
  auto cab = BuildStoredCabinet({{"a.txt", "hello"}, {"b.txt", "worlds"}});
  platform::CabinetOptions options;
  // "hello" has 5 bytes and just fits, "worlds" has 6 and does not. With a limit of 6 both pass,
  // so a file may be as large as the limit itself.
  options.maxFileBytes = 5;
  EXPECT_EQ(ExpandBytes(cab, nullptr, options), platform::ERROR_FILE_CORRUPT);
  EXPECT_TRUE(Listing(target_).empty());
  options.maxFileBytes = 6;
  EXPECT_EQ(ExpandBytes(cab, nullptr, options), ERROR_SUCCESS);
}

// A file that cannot be moved into place after others were: the files
// already moved are put back (the replaced one restored) and the folders
// made are removed.
TEST_F(CabinetTest, AFailedMoveIsRolledBack) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder; runs as a plain user";
  WriteText(target_ / "a.txt", "old a");
  fs::create_directories(target_ / "ro");
  // Without the write right the folder can be entered and listed, but no file can be put into it.
  fs::permissions(target_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const auto before = Listing(target_);
  // By the time ro\b.txt fails, a.txt may have been replaced and new/deep made; both must be
  // undone.
  auto cab = BuildStoredCabinet({{"a.txt", "new a"}, {"new\\deep\\c.txt", "c"}, {"ro\\b.txt", "b"}});
  EXPECT_EQ(ExpandBytes(cab), platform::ERROR_WRITE_FAULT);
  fs::permissions(target_ / "ro", fs::perms::owner_all);
  EXPECT_EQ(Listing(target_), before);
  EXPECT_EQ(ReadText(target_ / "a.txt"), "old a");
}

}  // namespace
