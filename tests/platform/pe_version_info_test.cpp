// The version resource of a PE image, as the updater reads it from a
// package: the fields a vendor's package shows in its properties, read only
// from the part of the file its signature covers, and refused when damaged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/pe_version_info.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace {

// Writes v low byte first, the order PE fields are stored in: 0x400 becomes 00 04 00 00. The four
// bytes from at must already exist, because the vector is indexed and not grown.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The security directory entry of the PE32 images BuildPe writes.
constexpr std::size_t kSecurityEntry = 0x40 + 24 + 96 + 4 * 8;
// A certificate table placed here, or 0x100 bytes further on, ends the signed part before the
// 3000-byte cabinet and the version resource are complete.
constexpr std::uint32_t kResourceSection = 0x400;  // headers and .text take 0x200 each

TEST(PeVersionInfo, ReadOnlyFromTheSignedPartOfTheImage) {
  veska_test::TestRoot root;
  veska_fixtures::PeOptions options;
  options.withCabinetResource = true;
  options.cabinet.assign(3000, 0x11);
  options.versionInfo = veska_fixtures::BuildVersionInfo("VESKA管理ツール", "2.10.0.65535");
  const std::vector<std::uint8_t> image = veska_fixtures::BuildPe(options);
  // The image's length doubles as the offset of a table appended right behind its last byte.
  const std::uint32_t end = static_cast<std::uint32_t>(image.size());

  struct Case {
    const char* what;
    std::uint32_t certificateTable;  // its offset in the file (0: none)
    bool found;
  } cases[] = {
      {"no certificate table: the whole file", 0, true},
      {"a certificate table behind the image", end, true},
      {"a certificate table over the resources", kResourceSection, false},
      {"a certificate table over the resources' bytes", kResourceSection + 0x100, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = image;
    if (c.certificateTable) {
      // The entry is an offset followed by a size. Unlike the other data directories, this one
      // holds a file offset and not a virtual address, so end and the section's file offset go in
      // unconverted.
      Put32(bytes, kSecurityEntry, c.certificateTable);
      Put32(bytes, kSecurityEntry + 4, 8);
      // Only the table at end lengthens the file, by its 8 zero bytes. The two tables inside the
      // resources already fit, and max keeps the resize from cutting the image short.
      bytes.resize(std::max<std::size_t>(bytes.size(), c.certificateTable + 8), 0);
    }
    const std::string path = (root.path() / ("image-" + std::to_string(n++) + ".exe")).string();
    ASSERT_TRUE(veska_fixtures::WriteFile(path, bytes));
    platform::CReadOnlyFile file;
    ASSERT_EQ(file.Open(platform::FromUtf8(path)), ERROR_SUCCESS);
    platform::PeVersionInfo info;
    ASSERT_EQ(platform::ReadSignedPeVersionInfo(file, &info), c.found);
    if (!c.found) continue;
    EXPECT_TRUE(info.hasFixedInfo);
    // 65535 is the largest number a 16-bit version part can hold, so a part that was cut or read
    // as signed would show here.
    EXPECT_EQ(info.ProductVersionText(), L"2.10.0.65535");
    EXPECT_EQ(info.Text(L"ProductName"), L"VESKA管理ツール");
    EXPECT_EQ(info.Text(L"ProductVersion"), L"2.10.0.65535");
    EXPECT_EQ(info.Text(L"CompanyName"), platform::FromUtf8(veska_fixtures::kDefaultPublisher));
    EXPECT_EQ(info.Text(L"Missing"), L"");
  }
}

// The offsets follow the block's layout: total length at 0, value length at 2, type at 4, the
// UTF-16 key from 6, and the fixed information at 40 after padding. So a length of 4 is less than
// the 6 header bytes, and F0 7F at offset 2 claims 0x7FF0 bytes of fixed information.
TEST(PeVersionInfo, DamagedResourcesAreRefused) {
  const std::vector<std::uint8_t> good = veska_fixtures::BuildVersionInfo("VESKA管理ツール", "2.0.0.0");
  platform::PeVersionInfo info;
  ASSERT_TRUE(platform::ParsePeVersionInfo(good.data(), good.size(), &info));
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"cut short", [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); }},
      {"a length beyond the bytes", [](std::vector<std::uint8_t>& b) { b[0] = 0xFF; b[1] = 0xFF; }},
      {"a length below the header", [](std::vector<std::uint8_t>& b) { b[0] = 4; b[1] = 0; }},
      {"another key", [](std::vector<std::uint8_t>& b) { b[6] = 'X'; }},
      {"fixed information without its signature", [](std::vector<std::uint8_t>& b) { b[40] ^= 0xFF; }},
      {"fixed information longer than the block", [](std::vector<std::uint8_t>& b) { b[2] = 0xF0; b[3] = 0x7F; }},
      {"nothing", [](std::vector<std::uint8_t>& b) { b.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes = good;
    // Each damage works on its own copy, so a refusal comes from that one change. After clear()
    // the pointer may be null with size 0, which the parser must refuse as well.
    c.damage(bytes);
    EXPECT_FALSE(platform::ParsePeVersionInfo(bytes.data(), bytes.size(), &info));
  }
}

}  // namespace
