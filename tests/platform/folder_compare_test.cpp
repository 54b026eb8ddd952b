// The comparison of a delivered folder with its reference: every kind of
// difference is named, wherever in a file a byte differs (the files are
// read in chunks side by side), what it saw of the folder is handed back
// for the delivery record, and the reference's hash it made on the way is
// the one the record asks for afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/crypt.h"
#include "platform/delivery_folder.h"
#include "platform/folder_compare.h"
#include "platform/strformat.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using platform::CFileDifference;
using veska_test::WriteBytes;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

std::string Bytes(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return s;
}

TEST(FolderCompare, EveryDifferenceIsNamedWhereverTheBytesDiffer) {
  constexpr std::size_t kChunk = 256 * 1024;
  veska_test::TestRoot root;
  const fs::path reference = root.path() / "cache", delivered = root.path() / "delivered";
  struct Case {
    const char* name;
    std::string referenceBytes;
    std::string deliveredBytes;  // "-" missing
    bool differs;
    CFileDifference::EKind kind;
  };
  std::string lastByte = Bytes(kChunk + 5000, 'a');
  lastByte.back() ^= 1;
  std::string secondChunk = Bytes(3 * kChunk + 3, 'b');
  secondChunk[kChunk + 100000] ^= 0x40;
  const std::vector<Case> cases = {
      {"empty", "", "", false, CFileDifference::kContent},
      {"chunk", Bytes(kChunk, 'c'), Bytes(kChunk, 'c'), false, CFileDifference::kContent},
      {"sub/large", Bytes(3 * kChunk + 3, 'b'), Bytes(3 * kChunk + 3, 'b'), false, CFileDifference::kContent},
      {"last-byte", Bytes(kChunk + 5000, 'a'), lastByte, true, CFileDifference::kContent},
      {"sub/second-chunk", Bytes(3 * kChunk + 3, 'b'), secondChunk, true, CFileDifference::kContent},
      {"first-byte", "x123", "y123", true, CFileDifference::kContent},
      {"shorter", "abcd", "abc", true, CFileDifference::kSize},
      {"missing", "abcd", "-", true, CFileDifference::kMissing},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(reference / c.name, c.referenceBytes));
    if (c.deliveredBytes != "-") {
      ASSERT_TRUE(WriteBytes(delivered / c.name, c.deliveredBytes));
    }
  }
  ASSERT_TRUE(WriteBytes(reference / "fifo", "data"));
  ASSERT_EQ(::mkfifo((delivered / "fifo").c_str(), 0644), 0);
  ASSERT_TRUE(WriteBytes(delivered / "extra", "planted"));

  platform::ForgetRememberedHashes();
  platform::CDeliveryFolder parent;
  ASSERT_EQ(parent.Open(W(root.path())), ERROR_SUCCESS);
  std::vector<CFileDifference> differences;
  platform::CSeenEntries seen;
  ASSERT_TRUE(platform::CompareFolderFiles(W(reference), parent, L"delivered", &differences, false, &seen));
  std::map<std::string, CFileDifference::EKind> found;
  for (const CFileDifference& d : differences) found[platform::ToUtf8(d.path)] = d.kind;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(found.count(c.name), c.differs ? 1u : 0u);
    if (c.differs && found.count(c.name)) {
      EXPECT_EQ(found[c.name], c.kind);
    }
  }
  EXPECT_EQ(found["fifo"], CFileDifference::kNotRegular);
  EXPECT_EQ(found["extra"], CFileDifference::kExtra);
  EXPECT_EQ(found.size(), 7u);

  // What it saw: every entry, the folder "sub" too, with the stat it had.
  for (const char* name : {"empty", "sub", "sub/large", "fifo", "extra", "last-byte"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(seen.count(platform::FromUtf8(name)), 1u);
    struct stat st;
    ASSERT_EQ(::lstat((delivered / name).c_str(), &st), 0);
    const platform::CEntryStat expected = platform::EntryStatOf(st);
    const platform::CEntryStat& got = seen[platform::FromUtf8(name)];
    EXPECT_EQ(got.kind, expected.kind);
    EXPECT_EQ(got.size, expected.size);
    EXPECT_EQ(got.mtimeNs, expected.mtimeNs);
    EXPECT_EQ(got.inode, expected.inode);
  }
  EXPECT_EQ(seen.count(L"missing"), 0u);

  // The reference hashes made while comparing are the files' SHA-256.
  platform::CDeliveryFolder cache;
  ASSERT_EQ(cache.Open(W(reference)), ERROR_SUCCESS);
  for (const char* name : {"empty", "sub/large", "last-byte"}) {
    SCOPED_TRACE(name);
    const std::string bytes = veska_test::ReadBytes(reference / name);
    std::string hex;
    ASSERT_TRUE(platform::FileSha256(cache, platform::FromUtf8(name), bytes.size(), &hex));
    EXPECT_EQ(hex, platform::Sha256Hex(bytes.data(), bytes.size()));
  }
}

TEST(FolderCompare, AReferenceChangedWhileComparedIsNotRemembered) {
  veska_test::TestRoot root;
  const fs::path reference = root.path() / "cache", delivered = root.path() / "delivered";
  ASSERT_TRUE(WriteBytes(reference / "file", "old bytes"));
  ASSERT_TRUE(WriteBytes(delivered / "file", "old bytes"));
  platform::ForgetRememberedHashes();
  std::vector<CFileDifference> differences;
  ASSERT_TRUE(platform::CompareFolderFiles(W(reference), W(delivered), &differences));
  EXPECT_TRUE(differences.empty());
  // Same size, other bytes: the remembered hash belongs to the old file and
  // is not given for the new one.
  ASSERT_TRUE(WriteBytes(reference / "file", "new bytes"));
  platform::CDeliveryFolder cache;
  ASSERT_EQ(cache.Open(W(reference)), ERROR_SUCCESS);
  std::string hex;
  ASSERT_TRUE(platform::FileSha256(cache, L"file", 9, &hex));
  EXPECT_EQ(hex, platform::Sha256Hex("new bytes", 9));
  ASSERT_TRUE(platform::CompareFolderFiles(W(reference), W(delivered), &differences));
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].kind, CFileDifference::kContent);
}

}  // namespace
