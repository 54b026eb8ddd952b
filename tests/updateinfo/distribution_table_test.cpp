// DistributionInfo.tbl is read by the Windows client tool: every byte is
// checked against golden text here.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "manager/updateinfo/distribution_info_file.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/durable.h"
#include "support/reg_values.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;
using veska_test::ReadBytes;

namespace {

// Builds one list entry. An empty time skips the setter, so the last write time stays unset, which
// the unset-time test relies on. A time text that does not parse is reported, but the element is
// still returned and the test runs on.
CUpdateInfoElement Module(std::uint64_t id, const std::wstring& key, const std::wstring& time,
                          const std::wstring& name = L"Module", const std::wstring& type = L"patch") {
  CUpdateInfoElement e;
  e.SetId(id);
  e.SetKey(key);
  e.SetName(name);
  e.SetType(type);
  if (!time.empty()) {
    EXPECT_TRUE(e.SetLastWriteTimeText(time)) << "bad time " << std::string(time.begin(), time.end());
  }
  return e;
}

// Every field is set, even to an empty string. An empty version or timestamp drops that attribute
// from the expected line, while an empty folder or name still appears as "".
CUpdateInfoTargetElement Target(const std::wstring& type, const std::wstring& folder, const std::wstring& name,
                                const std::wstring& version, const std::wstring& timestamp) {
  CUpdateInfoTargetElement t;
  t.SetType(type);
  t.SetFolder(folder);
  t.SetName(name);
  t.SetVersion(version);
  t.SetTimestamp(timestamp);
  return t;
}

// Spells out the expected bytes of one module without using the writer. Nothing is padded or
// escaped here: id must already be the 16 lowercase hex digits (0xC is "000000000000000c"), and
// targets must bring its own tabs and CRLF.
std::string ModuleBytes(const std::string& type, const std::string& id, const std::string& key,
                        const std::string& name, const std::string& time, const std::string& targets = "") {
  return "\t<NorrelModule type=\"" + type + "\">\r\n\t\t<id>" + id + "</id>\r\n\t\t<updateInfoKey>" + key +
         "</updateInfoKey>\r\n\t\t<name>" + name + "</name>\r\n\t\t<lastWriteTime>" + time +
         "</lastWriteTime>\r\n" + targets + "\t</NorrelModule>\r\n";
}

// A whole expected table is kHead, the modules in order, then kTail. ReadBytes opens in binary
// mode, so the CR of each line end is compared too.
const std::string kHead = "<tavrinOnlineUpdate>\r\n";
const std::string kTail = "</tavrinOnlineUpdate>\r\n";

// Gives each test a fresh root, an application object with an in-memory log and an empty cache
// folder of its own, apart from the Updates folder that MemoryApp creates.
class DistributionTableTest : public ::testing::Test {
 protected:
  DistributionTableTest() : app(root.path()) {
    cache = root.path() / "LocalCache";
    fs::create_directories(cache);
  }

  // Writes the table and returns its bytes; expects success and no leftovers.
  std::string Write(CUpdateInfoManager& manager) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void
    // and this one returns the bytes.
    EXPECT_EQ(manager.OutputDistributionInfoFileTo(cache.wstring()), 0);
    EXPECT_EQ(Entries(), 1u) << "only the table may remain in the folder";
    return ReadBytes(cache / "DistributionInfo.tbl");
  }
  // Counts direct children only, so a folder with contents counts as one entry.
  std::size_t Entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache)) ++n;
    return n;
  }

  // The member order matters: root sets VESKA_ROOT and supplies the path app is built from.
  // Destruction runs in reverse, so app puts the previous application object back before root
  // deletes the folder.
  veska_test::TestRoot root;
  veska_test::MemoryApp app;
  fs::path cache;
};

TEST_F(DistributionTableTest, EmptyManagerWritesTheTwoRootLines) {
  CUpdateInfoManager manager;
  EXPECT_EQ(Write(manager), kHead + kTail);
}

TEST_F(DistributionTableTest, ClientModulesComeFirstThenOldestFirst) {
  CUpdateInfoManager manager;
  manager.Add(Module(0xA, L"keyA", L"2009.05.01 10:00", L"A"));
  manager.Add(Module(0xC, L"veskaclient", L"2009.04.01 09:00", L"Client"));
  manager.Add(Module(0xB, L"keyB", L"2009.03.01 08:00", L"B"));
  // The client module is dated April, later than B in March, yet comes first: the key outranks the
  // time. Only the other modules are ordered by date.
  const std::string expected = kHead +
                               ModuleBytes("patch", "000000000000000c", "veskaclient", "Client", "2009.04.01 09:00") +
                               ModuleBytes("patch", "000000000000000b", "keyB", "B", "2009.03.01 08:00") +
                               ModuleBytes("patch", "000000000000000a", "keyA", "A", "2009.05.01 10:00") + kTail;
  EXPECT_EQ(Write(manager), expected);
  // The manager's own list is left in table order.
  ASSERT_EQ(manager.GetCount(), 3u);
  EXPECT_EQ(manager.GetAt(0).GetId(), 0xCu);
  EXPECT_EQ(manager.GetAt(1).GetId(), 0xBu);
  EXPECT_EQ(manager.GetAt(2).GetId(), 0xAu);
}

TEST_F(DistributionTableTest, OrderIsStableForClientModulesAndEqualTimes) {
  CUpdateInfoManager manager;
  manager.Add(Module(1, L"k", L"2010.01.01 00:00"));
  manager.Add(Module(2, L"veskaclient", L"2012.01.01 00:00"));  // newer client first: list order, not time
  manager.Add(Module(3, L"k", L"2009.01.01 00:00"));
  manager.Add(Module(4, L"veskaclient", L"2008.01.01 00:00"));
  manager.Add(Module(5, L"k2", L"2010.01.01 00:00"));  // same time as 1: stays after it
  manager.Add(Module(6, L"k", L"2010.01.01 00:00"));
  const std::string table = Write(manager);
  std::vector<std::uint64_t> order;
  for (std::size_t i = 0; i < manager.GetCount(); ++i) order.push_back(manager.GetAt(i).GetId());
  // 2 and 4 are the client modules in the order added, although 4 is older. Then comes 3 from
  // 2009, and 1, 5 and 6 share one time, so they keep the order added.
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 4, 3, 1, 5, 6}));
  // The file follows the same order.
  std::size_t last = 0;
  for (std::uint64_t id : order) {
    const std::wstring hex = FormatIdLower(id);
    const std::string line = "<id>" + std::string(hex.begin(), hex.end()) + "</id>";
    const std::size_t at = table.find(line);
    // Must stop the test here: npos is the largest value, so a missing id would pass the position
    // check below.
    ASSERT_NE(at, std::string::npos) << line;
    // Holds for the first id as well, since the root line stands before it and its position is
    // above 0.
    EXPECT_GT(at, last);
    last = at;
  }
}

// An empty version or timestamp removes the attribute but not the spaces around it. With both
// empty, three spaces remain before the ">"; with only the version empty, two stand before
// timestamp and one after it.
TEST_F(DistributionTableTest, TargetLinesKeepTheirFixedSpacing) {
  struct Case {
    std::wstring version, timestamp;
    std::string line;
  } cases[] = {
      {L"1.0.0.1", L"2009.04.01",
       "\t\t<target type=\"file\" folder=\"bin\" name=\"a.dll\" version=\"1.0.0.1\" timestamp=\"2009.04.01\" "
       "></target>\r\n"},
      {L"", L"", "\t\t<target type=\"file\" folder=\"bin\" name=\"a.dll\"   ></target>\r\n"},
      {L"1.0.0.1", L"", "\t\t<target type=\"file\" folder=\"bin\" name=\"a.dll\" version=\"1.0.0.1\"  ></target>\r\n"},
      {L"", L"2009.04.01", "\t\t<target type=\"file\" folder=\"bin\" name=\"a.dll\"  timestamp=\"2009.04.01\" ></target>\r\n"},
  };
  for (const Case& c : cases) {
    CUpdateInfoManager manager;
    // The empty type is written as type="", unlike an empty version, which disappears.
    CUpdateInfoElement e = Module(0x1F, L"k", L"2009.04.01 09:05", L"N", L"");
    e.AddTarget(Target(L"file", L"bin", L"a.dll", c.version, c.timestamp));
    manager.Add(e);
    EXPECT_EQ(Write(manager), kHead + ModuleBytes("", "000000000000001f", "k", "N", "2009.04.01 09:05", c.line) + kTail);
  }
}

TEST_F(DistributionTableTest, SeveralTargetsInOrderAndEmptyFields) {
  CUpdateInfoManager manager;
  // An id that fills all 16 hex digits, so none of them comes from zero padding.
  CUpdateInfoElement e = Module(0x123456789abcdef0ull, L"k", L"2009.12.31 23:59", L"");
  e.AddTarget(Target(L"t1", L"", L"", L"", L""));
  e.AddTarget(Target(L"t2", L"f", L"n", L"2", L""));
  manager.Add(e);
  EXPECT_EQ(Write(manager),
            kHead +
                ModuleBytes("patch", "123456789abcdef0", "k", "", "2009.12.31 23:59",
                            "\t\t<target type=\"t1\" folder=\"\" name=\"\"   ></target>\r\n"
                            "\t\t<target type=\"t2\" folder=\"f\" name=\"n\" version=\"2\"  ></target>\r\n") +
                kTail);
}

TEST_F(DistributionTableTest, ValuesAreWrittenUnescapedInTheAnsiCodePage) {
  CUpdateInfoManager manager;
  // Markup characters stay as they are; Japanese text becomes CP932; a
  // character without a CP932 mapping becomes '?'.
  manager.Add(Module(1, L"k&<", L"2009.04.01 09:00", L"A & B <C> \"q\" \x65E5\x672C", L"t<&"));
  // The last character is a single wchar_t on Linux, so it gives one '?', not two. The space after
  // E9 also ends that hex escape.
  manager.Add(Module(2, L"k", L"2009.04.02 09:00", L"caf\x00E9 \x0001F600"));
  EXPECT_EQ(Write(manager), kHead +
                                ModuleBytes("t<&", "0000000000000001", "k&<", "A & B <C> \"q\" \x93\xfa\x96\x7b",
                                            "2009.04.01 09:00") +
                                ModuleBytes("patch", "0000000000000002", "k", "caf? ?", "2009.04.02 09:00") + kTail);
}

// Values longer than a line's usual size, ASCII and Japanese mixed, are
// written whole and in order.
TEST_F(DistributionTableTest, LongValuesAreWrittenWhole) {
  std::wstring name, folder;
  std::string nameBytes, folderBytes;
  // Each round adds 8 characters to name but 10 bytes to the file, so 2400 characters become 3000
  // bytes. A length counted in characters would cut the text short.
  for (int i = 0; i < 300; ++i) {
    name += L"\x65E5\x672C name ";
    nameBytes += "\x93\xfa\x96\x7b name ";
    folder += L"dir\\";
    folderBytes += "dir\\";
  }
  CUpdateInfoManager manager;
  CUpdateInfoElement e = Module(0x2A, L"k", L"2009.04.01 09:00", name);
  e.AddTarget(Target(L"file", folder, L"a.dll", L"1", L""));
  manager.Add(e);
  EXPECT_EQ(Write(manager),
            kHead +
                ModuleBytes("patch", "000000000000002a", "k", nameBytes, "2009.04.01 09:00",
                            "\t\t<target type=\"file\" folder=\"" + folderBytes +
                                "\" name=\"a.dll\" version=\"1\"  ></target>\r\n") +
                kTail);
}

TEST_F(DistributionTableTest, UnsetTimeShowsTheEpochInLocalTime) {
  CUpdateInfoManager manager;
  manager.Add(Module(7, L"k", L""));
  std::wstring epoch;
  // The expected text comes from the element itself, because local time depends on the machine's
  // time zone.
  manager.GetAt(0).FormatLastWriteTime(epoch, L"%Y.%m.%d %H:%M");
  // "YYYY.MM.DD HH:MM" is 16 characters; this keeps an empty or cut text from serving as the
  // expected value.
  ASSERT_EQ(epoch.size(), 16u);
  EXPECT_EQ(Write(manager), kHead + ModuleBytes("patch", "0000000000000007", "k", "Module",
                                                std::string(epoch.begin(), epoch.end())) +
                                kTail);
}

TEST_F(DistributionTableTest, ReplacesAnExistingTableAndLogsTheSteps) {
  veska_test::WriteBytes(cache / "DistributionInfo.tbl", "old table");
  CUpdateInfoManager manager;
  // The counts are compared as differences from this snapshot, so earlier syncs do not matter.
  const platform::DurableSyncCounts before = platform::GetDurableSyncCounts();
  EXPECT_EQ(Write(manager), kHead + kTail);
  // On disk before it replaces the old table; the folder after.
  EXPECT_EQ(platform::GetDurableSyncCounts().files - before.files, 1u);
  EXPECT_EQ(platform::GetDurableSyncCounts().folders - before.folders, 1u);
  const auto& lines = app.logger.lines;
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 tries only the start of the line, which makes it a prefix test.
  EXPECT_EQ(lines.front().rfind(L"[OutputDistributionInfoFile]Start output. Path is \"", 0), 0u);
  // The logged path is that of the temporary file. Only the start and end of its name are checked;
  // the part between is left open.
  EXPECT_NE(lines.front().find(L"/VSK"), std::wstring::npos);
  EXPECT_NE(lines.front().find(L".TMP\""), std::wstring::npos);
  EXPECT_TRUE(app.logger.Has(L"[OutputDistributionInfoFile]Function is End(Success)."));
}

TEST_F(DistributionTableTest, FailedMoveKeepsNoPartialTableAndNoTempFile) {
  // A folder where the table belongs: the rename cannot replace it.
  fs::create_directories(cache / "DistributionInfo.tbl" / "inside");
  CUpdateInfoManager manager;
  manager.Add(Module(1, L"k", L"2009.04.01 09:00"));
  // Called directly, since Write expects success.
  EXPECT_EQ(manager.OutputDistributionInfoFileTo(cache.wstring()), 12);
  // The one entry left is the blocking folder itself.
  EXPECT_EQ(Entries(), 1u) << "the temporary file must be removed";
  EXPECT_TRUE(fs::is_directory(cache / "DistributionInfo.tbl" / "inside"));
  bool logged = false;
  // One matching line is enough; the error number after the prefix is not compared.
  for (const auto& line : app.logger.lines) {
    logged |= line.rfind(L"[OutputDistributionInfoFile]FileException is detected.err is 0x", 0) == 0;
  }
  EXPECT_TRUE(logged);
}

TEST_F(DistributionTableTest, MissingCacheFolderFailsAndCreatesNothing) {
  CUpdateInfoManager manager;
  const fs::path missing = root.path() / "no-such-folder";
  EXPECT_EQ(manager.OutputDistributionInfoFileTo(missing.wstring()), 12);
  // The writer must not create the folder it is given.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(manager.OutputDistributionInfoFileTo(L""), 12);
}

TEST_F(DistributionTableTest, DefaultLocationIsTheUsersLocalCache) {
  CUpdateInfoManager manager;
  const fs::path local = root.path() / "user" / "data" / "Corvane" / "TavrinOnlineUpdateNR" / "Manager" / "LocalCache";
  // Without the folder the table cannot be written.
  EXPECT_EQ(manager.OutputDistributionInfoFile(), 12);
  fs::create_directories(local);
  // The same manager succeeds once the folder exists, so the failed call leaves nothing behind
  // that blocks a retry.
  EXPECT_EQ(manager.OutputDistributionInfoFile(), 0);
  EXPECT_EQ(ReadBytes(local / "DistributionInfo.tbl"), kHead + kTail);
}

}  // namespace
