// The compound-file reader: a well-formed file reads back exactly, with the
// children of each storage in the order of their names' bytes; damaged and
// hostile structures never open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/authenticode.h"
#include "platform/compound_file.h"
#include "platform/strformat.h"
#include "platform/msi_digest.h"
#include "support/sanitizers.h"
#include "tools/fixtures/fixtures.h"

namespace {

using platform::CCompoundFile;
using veska_fixtures::CompoundLayout;
using veska_fixtures::CompoundNode;
using Bytes = std::vector<std::uint8_t>;

// Byte i is (31 * i + seed) mod 256, so seed 2 gives 2, 33, 64 and so on. Since 31 is odd, the
// pattern repeats only after 256 bytes, and streams with different seeds differ at each offset. A
// swapped stream or a misplaced sector therefore shows up in a comparison.
CompoundNode Stream(std::u16string name, std::size_t size, int seed) {
  CompoundNode n;
  n.name = std::move(name);
  for (std::size_t i = 0; i < size; ++i) n.data.push_back(static_cast<char>((i * 31 + seed) & 0xFF));
  return n;
}

// The CLSID is one byte repeated 16 times, which lets a test write the expected bytes as a plain
// string of 16 equal characters.
CompoundNode Storage(std::u16string name, std::uint8_t clsid, std::vector<CompoundNode> children) {
  CompoundNode n;
  n.name = std::move(name);
  n.storage = true;
  n.clsid.assign(16, clsid);
  n.children = std::move(children);
  return n;
}

// Entries in pre-order: 0 root, 1 "B", 2 "a", 3 "\u0101x", 4 "\u0002y", 5 "S",
// 6 "inner", 7 "T", 8 "z", 9 "empty".
CompoundNode Sample() {
  CompoundNode root;
  root.clsid.assign(16, 0xAA);
  // The sizes fall on both sides of the 4096-byte cut-off: 6000 and 5000 use ordinary sectors,
  // while 70, 100 and 3 go to the mini stream. Tests address these nodes by position, children[4]
  // being "S", so new nodes belong at the end.
  root.children = {Stream(u"B", 6000, 1),
                   Stream(u"a", 70, 2),
                   Stream(u"\u0101x", 3, 3),
                   Stream(u"\u0002y", 3, 4),
                   Storage(u"S", 0x11, {Stream(u"inner", 5000, 5), Storage(u"T", 0x22, {Stream(u"z", 100, 6)})}),
                   Stream(u"empty", 0, 0)};
  return root;
}

// The file reads from bytes for as long as it is used: keep them alive.
bool OpenBytes(const Bytes& bytes, CCompoundFile* file) {
  auto read = [&bytes](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
    // The first test keeps the subtraction from wrapping below zero. Comparing offset + length
    // with the size instead could overflow for a hostile offset.
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, length);
    return true;
  };
  return file->Open(read, bytes.size());
}

std::string ReadAll(const CCompoundFile& file, const CCompoundFile::Entry& stream) {
  std::string data;
  // The stream arrives in pieces that are appended in order. A failed read marks the test as
  // failed but still returns what had arrived.
  EXPECT_TRUE(file.ReadStream(stream, [&](const std::uint8_t* p, std::size_t n) {
    data.append(reinterpret_cast<const char*>(p), n);
    return true;
  }));
  return data;
}

std::u16string Name(const CCompoundFile::Entry& e) {
  std::u16string name;
  // Each pair of bytes is one UTF-16 unit, low byte first: 02 00 becomes U+0002. The bound i + 1
  // keeps a lone last byte from being read as half a pair.
  for (std::size_t i = 0; i + 1 < e.name.size(); i += 2) name.push_back(char16_t(e.name[i] | (e.name[i + 1] << 8)));
  return name;
}

// Writes the low byte first whatever the host's byte order: 0xFFFFFFFE becomes FE FF FF FF. The
// index is not checked, so at + 3 must lie inside the buffer.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  // The top byte is widened to unsigned before its shift; as a promoted int, a value of 0x80 or
  // more would run into the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

class CompoundFileVersion : public ::testing::TestWithParam<int> {};
// Version 3 uses sectors of 512 bytes and version 4 sectors of 4096, so the same tree is laid out
// in two different ways.
INSTANTIATE_TEST_SUITE_P(Versions, CompoundFileVersion, ::testing::Values(3, 4));

TEST_P(CompoundFileVersion, ReadsTheTreeAndEveryStreamExactly) {
  const CompoundNode sample = Sample();
  const Bytes bytes = veska_fixtures::BuildCompoundFile(sample, nullptr, GetParam());
  CCompoundFile file;
  ASSERT_TRUE(OpenBytes(bytes, &file));
  const auto& root = file.Root();
  EXPECT_EQ(root.type, CCompoundFile::Type::kRoot);
  EXPECT_EQ(root.clsid[0], 0xAA);

  // By the bytes of the UTF-16LE names: 01 01 < 02 00 < 'B' < 'S' < 'a' < "empty".
  std::vector<std::u16string> order;
  // The children are indexes into Entries(), listed in the reader's sorted order rather than the
  // order in which Sample adds them.
  for (std::size_t i : root.children) order.push_back(Name(file.Entries()[i]));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"\u0101x", u"\u0002y", u"B", u"S", u"a", u"empty"}));

  // Streams on both sides of the mini-stream cut-off, one level and two down.
  for (const CompoundNode& child : sample.children) {
    if (child.storage) continue;
    const CCompoundFile::Entry* e = file.Child(root, veska_fixtures::Utf16Bytes(child.name));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ReadAll(file, *e), child.data);
  }
  const CCompoundFile::Entry* s = file.Child(root, veska_fixtures::Utf16Bytes(u"S"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, CCompoundFile::Type::kStorage);
  EXPECT_EQ(s->clsid[15], 0x11);
  EXPECT_EQ(ReadAll(file, *file.Child(*s, veska_fixtures::Utf16Bytes(u"inner"))), sample.children[4].children[0].data);
  const CCompoundFile::Entry* t = file.Child(*s, veska_fixtures::Utf16Bytes(u"T"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ReadAll(file, *file.Child(*t, veska_fixtures::Utf16Bytes(u"z"))),
            sample.children[4].children[1].children[0].data);
  EXPECT_EQ(file.Child(root, veska_fixtures::Utf16Bytes(u"inner")), nullptr) << "children stay in their storage";
}

// Returns the 32 raw digest bytes, not hexadecimal text, in the same form as ContentDigest so that
// the two compare directly.
std::string Sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), md, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), length);
}

std::string ContentDigest(const CCompoundFile& file) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The steps stop at the first failure, and the context is freed either way. A failure comes back
  // as an empty string, which cannot equal a real digest.
  const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 && platform::HashMsiContent(file, ctx) &&
                  EVP_DigestFinal_ex(ctx, md, &length) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<char*>(md), length) : std::string();
}

// The installer content digest walks the tree in name-byte order, each
// storage's CLSID after its children, and leaves out only the root's two
// signature streams; it does not depend on the container's version.
TEST(CompoundFile, InstallerDigestOrderAndVersions) {
  CompoundNode sample = Sample();
  // The literal is split because "D" is a hexadecimal digit and would be taken into the \x05
  // escape. "M" is not one, so the other name can stay whole.
  sample.children.push_back(Stream(u"\x05" u"DigitalSignature", 40, 7));
  sample.children.push_back(Stream(u"\x05MsiDigitalSignatureEx", 32, 8));
  // The same names below the root are ordinary streams.
  sample.children[4].children.push_back(Stream(u"\x05" u"DigitalSignature", 5, 9));
  // Taken only after the last push_back on sample.children, since growing that vector could move
  // its elements and leave the reference dangling.
  const CompoundNode& s = sample.children[4];
  // Root: U+0101, U+0002, (the signature streams), "B", "S", "a", "empty";
  // in "S": its own "\x05DigitalSignature", "T", "inner".
  const std::string expected = sample.children[2].data + sample.children[3].data + sample.children[0].data +
                               s.children[2].data + s.children[1].children[0].data + std::string(16, '\x22') +
                               s.children[0].data + std::string(16, '\x11') + sample.children[1].data +
                               std::string(16, '\xAA');
  std::string digests[2], prehashes[2];
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    const Bytes bytes = veska_fixtures::BuildCompoundFile(sample, nullptr, version);
    CCompoundFile file;
    ASSERT_TRUE(OpenBytes(bytes, &file));
    // Version 3 fills slot 0 and version 4 slot 1.
    digests[version - 3] = ContentDigest(file);
    std::vector<std::uint8_t> prehash;
    ASSERT_TRUE(platform::MsiMetadataDigest(file, EVP_sha256(), &prehash));
    prehashes[version - 3].assign(prehash.begin(), prehash.end());
  }
  EXPECT_EQ(digests[0], Sha256(expected));
  // Two failed digests would be equal too; the comparison with the expected value just above rules
  // that out.
  EXPECT_EQ(digests[1], digests[0]);
  // The metadata digest is not checked against a value worked out here, only for its length and
  // for being the same in both versions.
  EXPECT_EQ(prehashes[1], prehashes[0]);
  EXPECT_EQ(prehashes[0].size(), 32u);
}

TEST(CompoundFile, DamagedOrHostileStructuresNeverOpen) {
  CompoundLayout layout;
  const Bytes good = veska_fixtures::BuildCompoundFile(Sample(), &layout);
  // A directory entry takes 128 bytes, and the index is the pre-order number listed above Sample,
  // so entry(5) is where "S" begins.
  auto entry = [&](std::size_t i) { return layout.directoryOffset + 128 * i; };
  // Reads the entry's first sector number, or its first mini sector number for a short stream.
  auto start = [&](const Bytes& b, std::size_t i) { return Get32(b, entry(i) + 0x74); };
  // Each edit damages one thing. Within an entry, 0x40 is the name length, 0x42 the type, 0x48 a
  // sibling link, 0x4C the child link, 0x74 the first sector and 0x78 the size. The FAT slot of
  // sector n is at fatOffset + 4 * n, so writing n there makes the chain loop. Mini sector 1000
  // would start at byte 64000, while the sample's short streams need only six mini sectors, 384
  // bytes.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> edit;
  } cases[] = {
      {"byte order mark", [](Bytes& b) { b[0x1C] = 0xFF; }},
      {"sector shift of version 3", [](Bytes& b) { b[0x1E] = 12; }},
      {"cut after the directory", [&](Bytes& b) { b.resize(entry(0) + 512); }},
      {"root entry is a storage", [&](Bytes& b) { b[entry(0) + 0x42] = 1; }},
      {"child link back to the root", [&](Bytes& b) { Put32(b, entry(5) + 0x4C, 0); }},
      {"sibling link back to an ancestor", [&](Bytes& b) { Put32(b, entry(8) + 0x48, 5); }},
      {"sibling link outside the directory", [&](Bytes& b) { Put32(b, entry(9) + 0x48, 100000); }},
      {"stream with children", [&](Bytes& b) { Put32(b, entry(1) + 0x4C, 9); }},
      {"unknown entry type", [&](Bytes& b) { b[entry(2) + 0x42] = 0; }},
      {"two siblings of one name", [&](Bytes& b) { b[entry(2)] = 'B'; }},
      {"name without terminator", [&](Bytes& b) { b[entry(2) + 2] = 'x'; }},
      {"odd name length", [&](Bytes& b) { b[entry(2) + 0x40] = 5; }},
      {"stream larger than the file", [&](Bytes& b) { Put32(b, entry(1) + 0x78, 0x7FFFFFF0); }},
      {"stream chain outside the file", [&](Bytes& b) { Put32(b, entry(1) + 0x74, 0x00FFFFFF); }},
      {"two streams on one sector", [&](Bytes& b) { Put32(b, entry(6) + 0x74, start(b, 1)); }},
      {"two streams on one mini sector", [&](Bytes& b) { Put32(b, entry(3) + 0x74, start(b, 2)); }},
      {"chain that loops", [&](Bytes& b) { Put32(b, layout.fatOffset + 4 * start(b, 1), start(b, 1)); }},
      {"chain that ends early", [&](Bytes& b) { Put32(b, layout.fatOffset + 4 * start(b, 1), 0xFFFFFFFE); }},
      {"mini stream beyond the root's", [&](Bytes& b) { Put32(b, entry(2) + 0x74, 1000); }},
      {"FAT sector count beyond the file", [](Bytes& b) { Put32(b, 0x2C, 0x01000000); }},
  };
  {
    // Without this check, a builder whose files never open would let all the cases below pass.
    CCompoundFile file;
    ASSERT_TRUE(OpenBytes(good, &file)) << "the undamaged file opens";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps earlier damage from causing the refusal. It is declared
    // before the file that reads from it, so it is also destroyed after it.
    Bytes bytes = good;
    c.edit(bytes);
    CCompoundFile file;
    EXPECT_FALSE(OpenBytes(bytes, &file));
  }
}

// Storages may nest kMaxStorageDepth deep, not deeper.
TEST(CompoundFile, StorageDepthIsBounded) {
  // Tests the last depth that is accepted and the first one that is refused.
  for (int depth : {CCompoundFile::kMaxStorageDepth, CCompoundFile::kMaxStorageDepth + 1}) {
    SCOPED_TRACE(depth);
    CompoundNode root;
    CompoundNode* at = &root;
    for (int i = 0; i < depth; ++i) {
      at->children.push_back(Storage(u"s", 0, {}));
      // The pointer stays valid because nothing more is added to a vector once the loop has
      // stepped into its last element.
      at = &at->children.back();
    }
    at->children.push_back(Stream(u"leaf", 10, 1));
    CCompoundFile file;
    // The built bytes are a temporary that lives until the end of this statement, so the file must
    // not be read afterwards.
    EXPECT_EQ(OpenBytes(veska_fixtures::BuildCompoundFile(root), &file), depth == CCompoundFile::kMaxStorageDepth);
  }
}

}  // namespace

// A sparse file of 1 TiB whose sector tables point at themselves: the
// verifier refuses it at once, inside a child with 256 MiB of address space
// (collecting the looping chains would need gigabytes).
using veska_test::kAddressSanitizer;

TEST(CompoundFile, SelfLoopingTablesInATebibyteFileAreRefusedInLittleMemory) {
  // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer to
  // a literal.
  char tmpl[] = "/tmp/veska-compound-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/looping.msi";
  constexpr std::uint64_t kTebibyte = 1ull << 40;
  constexpr std::uint32_t kFatNeeded = 0x01000000;  // 2^31 sectors of 512 bytes, 128 per FAT sector
  // The header lists 109 FAT sectors and each DIFAT sector 127 more, its last slot being the link
  // to the next one. Adding 126 rounds the division up: (16777216 - 109 + 126) / 127 gives 132104
  // DIFAT sectors. The first case claims 2^31 - 1, which is each sector after the header.
  struct Case {
    const char* what;
    std::uint32_t fatSectors, difatSectors;
  } cases[] = {
      {"FAT sector count of every sector, DIFAT looping on sector 0", 0x7FFFFFFF, 0x7FFFFFFF},
      {"FAT sector count the size needs, DIFAT looping on sector 0", kFatNeeded, (kFatNeeded - 109 + 126) / 127},
      {"FAT in the header only, directory chain looping on sector 0", 109, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fields not set below stay zero.
    Bytes header(512, 0);
    const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), signature, 8);
    header[0x18] = 0x3E;
    header[0x1A] = 3;  // version 3, sectors of 512 bytes
    header[0x1C] = 0xFE;
    header[0x1D] = 0xFF;
    // Sector sizes are stored as powers of two: 9 means 512 bytes, and the 6 below means mini
    // sectors of 64.
    header[0x1E] = 9;
    header[0x20] = 6;
    Put32(header, 0x2C, c.fatSectors);
    Put32(header, 0x30, 0);           // directory at sector 0
    Put32(header, 0x38, 4096);
    Put32(header, 0x3C, 0xFFFFFFFE);  // no mini FAT
    Put32(header, 0x44, 0);           // DIFAT at sector 0, whose zeros name sector 0 next
    Put32(header, 0x48, c.difatSectors);
    // Every FAT sector is sector 0, whose zeros say "sector 0 follows sector 0".
    for (std::size_t i = 0; i < 109; ++i) Put32(header, 0x4C + 4 * i, 0);
    {
      // Opening with "wb" empties the previous case's file. The header is closed, and so flushed,
      // before truncate extends the file with a hole. The hole reads as zeros, which supply the
      // looping links, and takes up almost no disk space.
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), f), header.size());
      std::fclose(f);
      ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kTebibyte)), 0);
    }
    // The memory limit and the alarm apply to the child alone, so neither can harm the test
    // process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // AddressSanitizer reserves terabytes of address space for its shadow,
      // so there only the time limit bounds the child.
      if (!kAddressSanitizer) {
        const rlimit limit{256ull << 20, 256ull << 20};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      ::alarm(60);
      // An exit status keeps only eight bits, so the result is reduced to 0 or 1 here. _exit
      // leaves without running the exit handlers and static destructors copied from the parent.
      const HRESULT hr = platform::VerifyAuthenticodeFile(platform::FromUtf8(path));
      ::_exit(hr == TRUST_E_SUBJECT_FORM_UNKNOWN ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Running into the 60-second alarm ends the child with SIGALRM, which is reported here as a
    // signal.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A child ended by a signal has no exit code, so -1 stands in and the check fails for it too.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "refused as no well-formed subject";
  }
  std::filesystem::remove_all(tmpl);
}
