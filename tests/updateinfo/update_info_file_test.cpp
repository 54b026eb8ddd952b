/*
 * Runs the reader of downloaded and cached module lists on real files below a test root and checks
 * return codes, delivered elements and log lines. The helpers build the XML and write it either as
 * a downloaded list or below Updates. Parse hands the path, a key and the URL map to the reader,
 * whose callback fills m_added in delivery order. Elements and log lines pile up over several
 * parses in one test, so a test clears what it wants to check afresh.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/updateinfo/update_info_file.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/strformat.h"
#include "support/test_root.h"
#include "updateinfo/xml_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Module(const std::string& id, const std::string& path = "a.exe") {
  return "<NorrelModule type='m'><id>" + id + "</id><path type='tvdl01'>" + path +
         "</path><name>N" + id + "</name></NorrelModule>";
}

std::string File(const std::string& modules) {
  return "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<tavrinOnlineUpdate>" + modules + "</tavrinOnlineUpdate>";
}

// m_root is declared before m_app because members are built in declaration order and m_app takes
// its path.
class UpdateInfoFile : public ::testing::Test {
 protected:
  UpdateInfoFile() : m_app(m_root.path()), m_map(xml_test::ExampleHosts()) {}
  std::wstring Write(const std::string& name, const std::string& bytes) {
    fs::path p = m_root.path() / name;
    veska_test::WriteBytes(p, bytes);
    return p.wstring();
  }
  // Folder 0001 and key k1 give Updates/0001/nr_k1.tbl, the layout in which the reader looks for
  // cached lists. Later tests call this twice with the same arguments to replace a list.
  std::wstring WriteCached(const std::string& folder, const std::string& key, const std::string& bytes) {
    fs::path p = m_root.path() / "Updates" / folder / ("nr_" + key + ".tbl");
    veska_test::WriteBytes(p, bytes);
    return p.wstring();
  }
  // Elements delivered before a failure stay in m_added even when the returned code is not 0.
  int Parse(const std::wstring& path, const std::wstring& key = L"k1") {
    return CUpdateInfoFileReader::ParseUpdateInfoFile(path, key, L"Caption", L"App", &m_map,
                                                      [this](const CUpdateInfoElement& e) { m_added.push_back(e); });
  }
  bool Logged(const std::wstring& line) const {
    for (const auto& l : m_app.logger.lines) {
      if (l == line) return true;
    }
    return false;
  }

  veska_test::TestRoot m_root;
  veska_test::MemoryApp m_app;
  CURLTypeMap m_map;
  std::vector<CUpdateInfoElement> m_added;
};

TEST_F(UpdateInfoFile, ReadsModulesThenCachedFiles) {
  const std::wstring path = Write("nr_k1.tbl", File(Module("1") + "<other/>" + Module("2")));
  const std::wstring cached = WriteCached("0001", "k1", File(Module("3", "setup.exe")));
  WriteCached("0002", "k2", File(Module("9")));  // another key
  ASSERT_EQ(Parse(path), 0);
  ASSERT_EQ(m_added.size(), 3u);
  EXPECT_EQ(m_added[0].GetId(), 1u);
  EXPECT_EQ(m_added[1].GetId(), 2u);
  EXPECT_EQ(m_added[2].GetId(), 3u);
  for (const auto& e : m_added) {
    EXPECT_EQ(e.GetKey(), L"k1");
    EXPECT_EQ(e.GetCaptionName(), L"Caption");
    EXPECT_EQ(e.GetAppName(), L"App");
  }
  EXPECT_EQ(m_added[0].GetPath(), L"https://gw.example/download/a.exe");
  EXPECT_FALSE(m_added[0].IsLocalFile());
  // Module 3 has the same path type as the others, yet coming from a cached list it resolves to
  // the file beside that list and not to a gateway address.
  EXPECT_EQ(m_added[2].GetPath(), (m_root.path() / "Updates" / "0001" / "setup.exe").wstring());
  EXPECT_TRUE(m_added[2].IsLocalFile());

  const std::vector<std::wstring> expected = {
      L"[ParseUpdateInfoFile]Function Start.TargetFile is \"" + path + L"\"",
      L"[ParseUpdateInfoFile]Add Element. key is \"k1\".ID is \"0000000000000001\"",
      L"[ParseUpdateInfoFile]Add Element. key is \"k1\".ID is \"0000000000000002\"",
      L"[ParseUpdateInfoFile]Add Element. key is \"k1\".ID is \"0000000000000003\"",
      L"[[ParseUpdateInfoFile]]Succeeded Parse.",
  };
  // Comparing the complete log also rejects extra lines: reading the cached list adds no second
  // start line.
  EXPECT_EQ(m_app.logger.lines, expected);
}

TEST_F(UpdateInfoFile, ManagerAndClientKeysSkipTheCache) {
  for (const wchar_t* key : {L"veskamanager", L"veskaclient"}) {
    m_added.clear();
    const std::string k = platform::ToUtf8(key);
    const std::wstring path = Write("nr_" + k + ".tbl", File(Module("1")));
    // A cached list with the matching key is present, so a count of 1 instead of 2 shows that
    // these two keys leave Updates unread.
    WriteCached("0001", k, File(Module("2")));
    ASSERT_EQ(Parse(path, key), 0);
    EXPECT_EQ(m_added.size(), 1u);
  }
}

TEST_F(UpdateInfoFile, FailuresGiveCodesAndLogLines) {
  struct Case {
    const char* name;
    std::string bytes;
    int rc;
    const wchar_t* line;  // followed by the path and a quote
  };
  // Two causes share code 19 and differ in the log. The first two files break the tag structure;
  // noroot.tbl has a root whose name merely begins with the expected one, and empty.tbl parses but
  // has no root. Module 1 in mismatch.tbl is complete, yet it is not delivered, because the tree
  // must load before elements are handed out.
  const Case cases[] = {
      {"mismatch.tbl", File(Module("1") + "<a></b>"), 19, L"[ParseUpdateInfoFile]Parse Error!! File is \""},
      {"stray.tbl", "</tavrinOnlineUpdate>", 19, L"[ParseUpdateInfoFile]Parse Error!! File is \""},
      {"noroot.tbl", "<tavrinOnlineUpdateNR><NorrelModule/></tavrinOnlineUpdateNR>", 19,
       L"[ParseUpdateInfoFile]Root Node is invalid!! File is \""},
      {"empty.tbl", "", 19, L"[ParseUpdateInfoFile]Root Node is invalid!! File is \""},
  };
  for (const auto& c : cases) {
    m_app.logger.lines.clear();
    m_added.clear();
    const std::wstring path = Write(c.name, c.bytes);
    EXPECT_EQ(Parse(path), c.rc) << c.name;
    EXPECT_TRUE(Logged(c.line + path + L"\"")) << c.name;
    EXPECT_TRUE(m_added.empty()) << c.name;
  }

  m_app.logger.lines.clear();
  // An empty path gives the same code as a missing file but writes no log line.
  EXPECT_EQ(Parse(L""), 2);
  EXPECT_TRUE(m_app.logger.lines.empty());
  const std::wstring missing = (m_root.path() / "missing.tbl").wstring();
  EXPECT_EQ(Parse(missing), 2);
  EXPECT_TRUE(Logged(L"[ParseUpdateInfoFile]TargetFile is not found.  Path is \"" + missing + L"\""));
  const std::wstring folder = (m_root.path() / "Updates").wstring();
  EXPECT_EQ(Parse(folder), 2);
  EXPECT_TRUE(Logged(L"[ParseUpdateInfoFile]TargetFile is not found.  Path is \"" + folder + L"\""));
}

TEST_F(UpdateInfoFile, BadCachedModuleStopsTheRead) {
  const std::wstring path = Write("nr_k1.tbl", File(Module("1")));
  // The path of module 2 climbs out of its cache folder and is refused with 19. Module 3 is well
  // formed but comes later, so it is not delivered.
  const std::wstring cached = WriteCached("0001", "k1", File(Module("2", "../../escape.exe") + Module("3")));
  EXPECT_EQ(Parse(path), 19);
  ASSERT_EQ(m_added.size(), 1u);  // the downloaded module stays
  // The .err ending belongs to a list that loaded but held a bad module; the broken list below
  // fails while loading and is logged without it.
  EXPECT_TRUE(Logged(L"[ParseUpdateInfoFile]Parse Error!! File is \"" + cached + L"\".err is 19"));
  EXPECT_FALSE(Logged(L"[[ParseUpdateInfoFile]]Succeeded Parse."));

  m_added.clear();
  const std::wstring broken = WriteCached("0001", "k1", "<tavrinOnlineUpdate><x></y>");
  EXPECT_EQ(Parse(path), 19);
  EXPECT_TRUE(Logged(L"[ParseUpdateInfoFile]Parse Error!! File is \"" + broken + L"\""));
}

TEST_F(UpdateInfoFile, HostileContentStillReads) {
  // Truncated file, a 40-digit id, invalid CP932 bytes and a NUL in the middle.
  std::string bytes = "<tavrinOnlineUpdate>" + Module("1234567890abcdef1234567890abcdef12345678") +
                      "<NorrelModule><name>\x81\xff\x82</name><id>2</id></NorrelModule>" +
                      "<NorrelModule><id>3</id><name>cut";
  // The length 40 counts the leading NUL and the 39 characters after it; without it the literal
  // would end at the NUL. Reading stops there, so module 4 is not seen and the unclosed module 3
  // is the last.
  bytes += std::string("\0<NorrelModule><id>4</id></NorrelModule>", 40);
  const std::wstring path = Write("nr_k1.tbl", bytes.substr(0, bytes.size()));
  ASSERT_EQ(Parse(path), 0);
  ASSERT_EQ(m_added.size(), 3u);
  EXPECT_EQ(m_added[0].GetIdText(), L"ffffffffffffffff");
  EXPECT_EQ(m_added[1].GetId(), 2u);
  EXPECT_FALSE(m_added[1].GetName().empty());
  EXPECT_EQ(m_added[2].GetName(), L"cut");
}

TEST_F(UpdateInfoFile, ReadCachedElementTakesTheFirstModule) {
  CUpdateInfoElement out;
  const std::wstring updates = (m_root.path() / "Updates").wstring();
  EXPECT_FALSE(CUpdateInfoFileReader::ReadCachedElement(updates, L"veskamanager", L"Tool", &m_map, out));
  WriteCached("0001", "veskamanager", File(Module("7", "VESKAManager.exe") + Module("8")));
  // This call does read the cached list of a key whose cache ParseUpdateInfoFile skips. Its one
  // name argument fills both the application name and the caption.
  ASSERT_TRUE(CUpdateInfoFileReader::ReadCachedElement(updates, L"veskamanager", L"Tool", &m_map, out));
  EXPECT_EQ(out.GetId(), 7u);
  EXPECT_EQ(out.GetKey(), L"veskamanager");
  EXPECT_EQ(out.GetAppName(), L"Tool");
  EXPECT_EQ(out.GetCaptionName(), L"Tool");
  EXPECT_TRUE(out.IsLocalFile());
  EXPECT_EQ(out.GetPath(), (m_root.path() / "Updates" / "0001" / "VESKAManager.exe").wstring());

  // Through the application object's Updates folder.
  CUpdateInfoElement viaApp;
  EXPECT_TRUE(CUpdateInfoFileReader::ReadCachedElement(L"veskamanager", L"Tool", viaApp));
  EXPECT_EQ(viaApp.GetId(), 7u);

  const std::wstring bad = WriteCached("0001", "veskaclient", "<nothing/>");
  EXPECT_FALSE(CUpdateInfoFileReader::ReadCachedElement(updates, L"veskaclient", L"Client", &m_map, out));
  EXPECT_TRUE(Logged(L"[ParseUpdateInfoFile]Root Node is invalid!! File is \"" + bad + L"\""));
  // Replaces the list by one with a proper root but no module, which also gives false.
  WriteCached("0001", "veskaclient", File(""));
  EXPECT_FALSE(CUpdateInfoFileReader::ReadCachedElement(updates, L"veskaclient", L"Client", &m_map, out));
}

TEST_F(UpdateInfoFile, KeysThatCannotNameACachedFile) {
  const std::wstring updates = (m_root.path() / "Updates").wstring();
  WriteCached("0001", "k1", File(Module("1")));
  // Shows that a plain key is found, so the empty results below come from the arguments: a key
  // with path parts, one longer than the usual 255-character limit of a file name, and an empty
  // folder.
  EXPECT_EQ(CUpdateInfoFileReader::FindCachedFiles(updates, L"k1", false).size(), 1u);
  EXPECT_TRUE(CUpdateInfoFileReader::FindCachedFiles(updates, L"../0001/nr_k1", false).empty());
  EXPECT_TRUE(CUpdateInfoFileReader::FindCachedFiles(updates, std::wstring(300, L'k'), false).empty());
  EXPECT_TRUE(CUpdateInfoFileReader::FindCachedFiles(L"", L"k1", false).empty());
}

}  // namespace
