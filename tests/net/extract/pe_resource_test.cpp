/*
 * Checks the lookup of a named resource in PE images, through files on disk with ReadPeRcData and
 * on plain buffers with FindPeResource. The images come from the fixture builder, with options
 * prepared by WithResource, so the expected bytes are known exactly. The error code has to tell an
 * image without the resource from a file that is no PE image and from one that does not exist.
 * Damaged images may be refused or accepted, but a reported location must lie within the buffer.
 */
#include "platform/pe_resource.h"

#include <gtest/gtest.h>

#include "net/extract/extract_support.h"
#include "platform/strformat.h"
#include "support/test_root.h"
#include "tools/fixtures/fixtures.h"

namespace {

using namespace extract_test;
using veska_fixtures::PeOptions;

// A PE image whose resource holds data (RT_RCDATA "CABINET" unless options
// say otherwise).
PeOptions WithResource(const std::vector<std::uint8_t>& data, bool pe32Plus = false) {
  PeOptions o;
  o.pe32Plus = pe32Plus;
  o.withCabinetResource = true;
  o.cabinet = data;
  return o;
}

// The image's headers (0x200), its code section (0x200) and its resource tree.
constexpr std::size_t kHeadersAndTree = 0x500;

// 37 is odd, so the pattern runs through all 256 byte values before it repeats; i = 7 gives 259,
// stored as 3. A shifted or shortened result therefore shows up in the comparison.
std::vector<std::uint8_t> Payload() {
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 5000; ++i) p.push_back(static_cast<std::uint8_t>(i * 37));
  return p;
}

TEST(PeResourceTest, FindsTheCabinetResourceInPe32AndPe32Plus) {
  veska_test::TestRoot root;
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus);
    PeOptions o = WithResource(Payload(), plus);
    fs::path file = root.path() / (plus ? "p64.exe" : "p32.exe");
    WriteBytes(file, veska_fixtures::BuildPe(o));
    std::vector<BYTE> out;
    ASSERT_EQ(platform::ReadPeRcData(platform::FromUtf8(file.string()), L"CABINET", &out), ERROR_SUCCESS);
    EXPECT_EQ(out, o.cabinet);
    // Resource names compare ignoring case, as FindResource does.
    EXPECT_EQ(platform::ReadPeRcData(platform::FromUtf8(file.string()), L"cabinet", &out), ERROR_SUCCESS);
  }
}

TEST(PeResourceTest, ReportsFilesWithoutTheResource) {
  veska_test::TestRoot root;
  struct Case {
    const char* what;
    PeOptions options;
    LONG expected;
  };
  PeOptions noDir;
  noDir.withCabinetResource = false;
  PeOptions otherName = WithResource({});
  // The name wanted is a prefix of this one, so a comparison that stops after seven characters
  // would wrongly match.
  otherName.resourceName = u"CABINETS";
  PeOptions otherType = WithResource({});
  otherType.resourceType = 3;  // RT_ICON
  for (const Case& c : {Case{"no resource table", noDir, platform::ERROR_RESOURCE_NOT_FOUND},
                        Case{"other name", otherName, platform::ERROR_RESOURCE_NOT_FOUND},
                        Case{"other type", otherType, platform::ERROR_RESOURCE_NOT_FOUND}}) {
    SCOPED_TRACE(c.what);
    fs::path file = root.path() / "x.exe";
    WriteBytes(file, veska_fixtures::BuildPe(c.options));
    std::vector<BYTE> out;
    EXPECT_EQ(platform::ReadPeRcData(platform::FromUtf8(file.string()), L"CABINET", &out), c.expected);
  }
  fs::path text = root.path() / "t.exe";
  // The text starts with the MZ mark of a program but is too short for the headers, which has to
  // read as invalid data, not as a missing resource.
  WriteText(text, "MZ but nothing else");
  std::vector<BYTE> out;
  EXPECT_EQ(platform::ReadPeRcData(platform::FromUtf8(text.string()), L"CABINET", &out), ERROR_INVALID_DATA);
  EXPECT_EQ(platform::ReadPeRcData(L"/nonexistent/x.exe", L"CABINET", &out), ERROR_FILE_NOT_FOUND);
}

// Every prefix of a good image and every single-byte damage of its headers and
// resource tree is answered without reading outside the buffer (the buffer is
// exactly sized, so ASan/valgrind runs catch any overrun).
TEST(PeResourceTest, HostileImagesAreRefusedSafely) {
  for (bool plus : {false, true}) {
    PeOptions o = WithResource(Payload(), plus);
    const auto good = veska_fixtures::BuildPe(o);
    // Each length up to 0x500 = 1280 is tried, since the headers and the tree end there; in the
    // payload beyond, steps of 97 bytes save time.
    for (std::size_t n = 0; n < good.size(); n += (n < kHeadersAndTree ? 1 : 97)) {
      std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
      platform::PeResourceLocation loc;
      bool found = platform::FindPeResource(cut.data(), cut.size(), platform::RT_RCDATA_ID, L"CABINET", &loc);
      if (found) {
        EXPECT_LE(loc.offset + loc.size, cut.size());
      }
    }
    for (std::size_t i = 0; i < kHeadersAndTree; ++i) {
      // 0xFF makes sizes and offsets huge, 0x80 can set the top bit that marks names and
      // subfolders in a resource tree, and 0x00 clears a field. Where the byte already has that
      // value the image stays good, so finding the resource is no failure.
      for (std::uint8_t v : {std::uint8_t{0xFF}, std::uint8_t{0x80}, std::uint8_t{0x00}}) {
        auto bad = good;
        bad[i] = v;
        platform::PeResourceLocation loc;
        if (platform::FindPeResource(bad.data(), bad.size(), platform::RT_RCDATA_ID, L"CABINET", &loc)) {
          EXPECT_LE(loc.offset + loc.size, bad.size());
        }
      }
    }
  }
}

}  // namespace
