/*
 * Exercises the list that collects update modules from several downloads, merges and sorts them,
 * and answers questions about them. Parsing appends the modules of a download and then those of
 * cached lists with the same key, so one id can occur more than once. ConsolidateProductNames
 * followed by RemoveDuplicates turns that raw list into one entry per id. Self-update and delivery
 * questions combine the list with registry values, which the tests write themselves.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/updateinfo/url_type_map.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/registry.h"
#include "support/reg_values.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

// An empty pathType leaves out the type attribute altogether, which is not the same as an
// attribute with an empty value.
std::string ModuleXml(const std::string& id, const std::string& path, const std::string& pathType = "tvdl01") {
  return "  <NorrelModule type=\"patch\">\n    <id>" + id + "</id>\n    <name>Module " + id +
         "</name>\n    <path" + (pathType.empty() ? std::string() : " type=\"" + pathType + "\"") + ">" + path +
         "</path>\n    <lastWriteTime>2009.4.1 9:05</lastWriteTime>\n  </NorrelModule>\n";
}

std::string UpdateInfoXml(const std::vector<std::string>& modules) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<tavrinOnlineUpdate>\n";
  for (const auto& m : modules) xml += m;
  return xml + "</tavrinOnlineUpdate>\n";
}

CUpdateInfoKeyTableAppElement App(const std::wstring& name) {
  CUpdateInfoKeyTableAppElement app;
  app.SetName(name);
  app.SetId(name + L"-id");
  return app;
}

CUpdateInfoKeyTableKeyElement Key(const std::wstring& key, const std::wstring& caption) {
  CUpdateInfoKeyTableKeyElement k;
  k.SetKey(key);
  k.SetCaptionName(caption);
  return k;
}

CUpdateInfoElement Element(std::uint64_t id, const std::wstring& key) {
  CUpdateInfoElement e;
  e.SetId(id);
  e.SetKey(key);
  return e;
}

// Keeps list order and repeats, so one comparison checks count, order and survivors.
std::vector<std::uint64_t> Ids(const CUpdateInfoManager& manager) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < manager.GetCount(); ++i) ids.push_back(manager.GetAt(i).GetId());
  return ids;
}

// root must come before app, which is built from its path. The hosts are passed in, so the
// expected addresses do not depend on registry or environment settings.
class UpdateInfoManagerTest : public ::testing::Test {
 protected:
  UpdateInfoManagerTest() : app(root.path()), urls(CURLHostSettings{L"gw.test", L"support.test", L"www.test"}) {}

  // Tests pass this path to the manager. Files written by Cached are not passed: parsing finds
  // them through the key in their name.
  fs::path Downloaded(const std::string& key, const std::string& xml) {
    const fs::path path = root.path() / "Downloaded Infos" / ("nr_" + key + ".tbl");
    veska_test::WriteBytes(path, xml);
    return path;
  }
  fs::path Cached(const std::string& folder, const std::string& key, const std::string& xml) {
    const fs::path path = root.path() / "Updates" / folder / ("nr_" + key + ".tbl");
    veska_test::WriteBytes(path, xml);
    return path;
  }

  veska_test::TestRoot root;
  veska_test::MemoryApp app;
  CURLTypeMap urls;
};

// Two applications parse the same two-module file, giving 4 entries with ids 1, 2, 1, 2. Joining
// gives them the names of both applications, and removing duplicates leaves the first 1 and the
// first 2.
TEST_F(UpdateInfoManagerTest, ProductNamesOfAKeyListedByTwoApplicationsAreJoinedSorted) {
  const fs::path file = Downloaded("K", UpdateInfoXml({ModuleXml("1", "a.exe"), ModuleXml("2", "b.exe")}));
  for (const auto& order : {std::vector<std::wstring>{L"Alpha", L"Beta"}, std::vector<std::wstring>{L"Beta", L"Alpha"}}) {
    CUpdateInfoManager manager;
    manager.Clear();
    for (const std::wstring& name : order) {
      const auto appEntry = App(name);
      const auto keyEntry = Key(L"K", L"Caption K");
      EXPECT_EQ(manager.ParseUpdateInfoFile(file.wstring().c_str(), &appEntry, &keyEntry, &urls), 0);
    }
    EXPECT_EQ(manager.GetCount(), 4u);
    // Joining has to come first: otherwise the entries of the second application would be gone
    // before their name was used.
    manager.ConsolidateProductNames();
    manager.RemoveDuplicates();
    ASSERT_EQ(Ids(manager), (std::vector<std::uint64_t>{1, 2}));
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(manager.GetAt(i).GetProductNames(), L"Alpha,Beta");
      EXPECT_EQ(manager.GetAt(i).GetKey(), L"K");
      EXPECT_EQ(manager.GetAt(i).GetCaptionName(), L"Caption K");
      // The joined names are sorted, but the application name is that of the surviving entry and
      // so follows the parse order.
      EXPECT_EQ(manager.GetAt(i).GetAppName(), order.front());
    }
  }
}

TEST_F(UpdateInfoManagerTest, ConsolidationKeepsKeysApartAndDropsRepeatedNames) {
  CUpdateInfoManager manager;
  // Ids differ and nothing is removed, so list positions equal positions here. Items 0, 2, 3 and 4
  // share K1 and bring Zeta, Alpha, Zeta and alpha; the repeated Zeta appears once, while alpha
  // counts as a name of its own.
  const std::pair<std::wstring, std::wstring> items[] = {
      {L"K1", L"Zeta"}, {L"K2", L"Beta"}, {L"K1", L"Alpha"}, {L"K1", L"Zeta"}, {L"K1", L"alpha"}};
  std::uint64_t id = 1;
  for (const auto& [key, appName] : items) {
    CUpdateInfoElement e = Element(id++, key);
    e.SetAppName(appName);
    manager.Add(e);
  }
  manager.ConsolidateProductNames();
  // Ordinal order: upper case before lower case.
  EXPECT_EQ(manager.GetAt(0).GetProductNames(), L"Alpha,Zeta,alpha");
  EXPECT_EQ(manager.GetAt(1).GetProductNames(), L"Beta");
  EXPECT_EQ(manager.GetAt(4).GetProductNames(), L"Alpha,Zeta,alpha");
}

TEST_F(UpdateInfoManagerTest, ServerModuleWinsOverTheCachedCopy) {
  const fs::path file = Downloaded("K", UpdateInfoXml({ModuleXml("00000000000000FF", "setup.exe")}));
  // ff and the server's zero-padded FF are the same number, so this list repeats the id. The list
  // in folder 0002 has another key and must not contribute 200.
  Cached("0001", "K", UpdateInfoXml({ModuleXml("ff", "setup.exe"), ModuleXml("100", "other.exe")}));
  Cached("0002", "other", UpdateInfoXml({ModuleXml("200", "x.exe")}));
  CUpdateInfoManager manager;
  const auto appEntry = App(L"Alpha");
  const auto keyEntry = Key(L"K", L"Caption");
  ASSERT_EQ(manager.ParseUpdateInfoFile(file.wstring().c_str(), &appEntry, &keyEntry, &urls), 0);
  // Server modules stand before cached ones and RemoveDuplicates keeps the first of an id, which
  // is why the gateway address wins over the local file.
  ASSERT_EQ(Ids(manager), (std::vector<std::uint64_t>{0xff, 0xff, 0x100}));
  manager.ConsolidateProductNames();
  manager.RemoveDuplicates();
  ASSERT_EQ(Ids(manager), (std::vector<std::uint64_t>{0xff, 0x100}));
  EXPECT_EQ(manager.GetAt(0).GetPath(), L"https://gw.test/download/setup.exe");
  EXPECT_FALSE(manager.GetAt(0).IsLocalFile());
  EXPECT_TRUE(manager.GetAt(1).IsLocalFile());
  EXPECT_EQ(manager.GetAt(1).GetPath(), (root.path() / "Updates" / "0001" / "other.exe").wstring());
  EXPECT_TRUE(app.logger.Has(L"[ParseUpdateInfoFile]Add Element. key is \"K\".ID is \"00000000000000ff\""));
}

// Code 2 covers a folder, a null path and an empty path; 19 covers content that does not parse or
// has another root. None of these calls adds an entry.
TEST_F(UpdateInfoManagerTest, ParseFailuresGiveTheirCodes) {
  CUpdateInfoManager manager;
  const auto appEntry = App(L"Alpha");
  const auto keyEntry = Key(L"K", L"Caption");
  const fs::path folder = root.path() / "a-folder";
  fs::create_directories(folder);
  EXPECT_EQ(manager.ParseUpdateInfoFile(folder.wstring().c_str(), &appEntry, &keyEntry, &urls), 2);
  EXPECT_TRUE(app.logger.Has(L"[ParseUpdateInfoFile]TargetFile is not found.  Path is \"" + folder.wstring() + L"\""));
  EXPECT_EQ(manager.ParseUpdateInfoFile(nullptr, &appEntry, &keyEntry, &urls), 2);
  EXPECT_EQ(manager.ParseUpdateInfoFile(L"", &appEntry, &keyEntry, &urls), 2);
  const fs::path bad = Downloaded("bad", "<tavrinOnlineUpdate><NorrelModule></tavrinOnlineUpdate>");
  EXPECT_EQ(manager.ParseUpdateInfoFile(bad.wstring().c_str(), &appEntry, &keyEntry, &urls), 19);
  const fs::path wrongRoot = Downloaded("root", "<other/>");
  EXPECT_EQ(manager.ParseUpdateInfoFile(wrongRoot.wstring().c_str(), &appEntry, &keyEntry, &urls), 19);
  EXPECT_EQ(manager.GetCount(), 0u);
}

TEST_F(UpdateInfoManagerTest, RemoveDuplicatesKeepsTheFirstOfEachId) {
  CUpdateInfoManager manager;
  for (std::uint64_t id : {5, 7, 5, 9, 7}) manager.Add(Element(id, L"k"));
  // Marks the second entry with id 5, so the empty name checked below shows that the first one
  // survived.
  manager.GetAt(2).SetName(L"second five");
  manager.RemoveDuplicates();
  EXPECT_EQ(Ids(manager), (std::vector<std::uint64_t>{5, 7, 9}));
  EXPECT_EQ(manager.GetAt(0).GetName(), L"");
}

TEST_F(UpdateInfoManagerTest, SortIsStableOldestFirst) {
  CUpdateInfoManager manager;
  // Pairs are time and id. Ids 2 and 4 share time 10 and must keep their order of insertion, which
  // gives 2, 4, 3, 1.
  const std::pair<std::int64_t, std::uint64_t> items[] = {{30, 1}, {10, 2}, {20, 3}, {10, 4}};
  for (const auto& [time, id] : items) {
    CUpdateInfoElement e = Element(id, L"k");
    e.SetLastWriteTime(time);
    manager.Add(e);
  }
  manager.Sort();
  EXPECT_EQ(Ids(manager), (std::vector<std::uint64_t>{2, 4, 3, 1}));
}

TEST_F(UpdateInfoManagerTest, SelfUpdateQuestionsAndIdSet) {
  CUpdateInfoManager manager;
  EXPECT_FALSE(manager.HasSelfUpdate(false));
  manager.Add(Element(1, L"k"));
  manager.Add(Element(0xA1, L"veskamanager"));
  manager.Add(Element(0xA2, L"veskamanager"));
  manager.Add(Element(2, L"VESKAMANAGER"));  // keys compare exactly
  EXPECT_TRUE(manager.HasSelfUpdate(false));
  // With true, entries whose id has an installed record are left out of the question. No record
  // exists yet, so both forms agree.
  EXPECT_TRUE(manager.HasSelfUpdate(true));
  ASSERT_NE(manager.FindSelfUpdateElement(), nullptr);
  EXPECT_EQ(manager.FindSelfUpdateElement()->GetId(), 0xA1u);

  // Records of installed updates: one sub-key per id.
  const std::wstring record = CUpdateInfoManager::kInstalledSelfUpdateKey;
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, record + L"\\00000000000000a1", L"CaptionName",
                                    veska_test::RegString(L"x")),
            0);
  // 0xA1 is recorded now but 0xA2 is not, and one uninstalled entry is enough.
  EXPECT_TRUE(manager.HasSelfUpdate(true));
  ASSERT_EQ(platform::RegWriteValue(HKEY_LOCAL_MACHINE, record + L"\\00000000000000a2", L"CaptionName",
                                    veska_test::RegString(L"x")),
            0);
  EXPECT_FALSE(manager.HasSelfUpdate(true));
  EXPECT_TRUE(manager.HasSelfUpdate(false));

  manager.RemoveSelfUpdateElements();
  EXPECT_EQ(Ids(manager), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(manager.FindSelfUpdateElement(), nullptr);
  // Ids are remembered apart from the list, so a removed element still counts as contained until
  // Clear is called.
  EXPECT_TRUE(manager.ContainsId(0xA1));
  // The text is read as a hexadecimal number: leading zeros, letter case and a 0x prefix make no
  // difference.
  EXPECT_TRUE(manager.ContainsIdText(L"00000000000000A1"));
  EXPECT_TRUE(manager.ContainsIdText(L"0xa2"));
  EXPECT_FALSE(manager.ContainsIdText(L"a3"));
  EXPECT_FALSE(manager.ContainsIdText(nullptr));
  manager.Add(Element(~std::uint64_t{0}, L"k"));
  // Null text stands for the id with all 64 bits set. The same question gave false above because
  // that id had not been added.
  EXPECT_TRUE(manager.ContainsIdText(nullptr));

  manager.SetSearchTime(1234);
  EXPECT_EQ(manager.GetSearchTime(), 1234);
  manager.Clear();
  EXPECT_EQ(manager.GetCount(), 0u);
  EXPECT_FALSE(manager.ContainsId(0xA1));
  EXPECT_EQ(manager.GetSearchTime(), 0);
}

TEST_F(UpdateInfoManagerTest, CountUndeliveredCountsTargetedUnmarkedModules) {
  // A key is targeted when a DWORD value of that name exists here. The four values cover data 1,
  // data 0, the manager's own key and a value of the wrong type.
  const std::wstring target = CUpdateInfoManager::kTargetRegistryKey;
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"chosen", veska_test::RegDword(1)), 0);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"zero", veska_test::RegDword(0)), 0);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"veskamanager", veska_test::RegDword(1)), 0);
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, target, L"text", veska_test::RegString(L"1")), 0);

  CUpdateInfoManager manager;
  manager.Add(Element(1, L"chosen"));        // counted
  manager.Add(Element(2, L"chosen"));        // delivered below
  manager.Add(Element(3, L"zero"));          // a DWORD value counts whatever its data
  manager.Add(Element(4, L"notchosen"));     // no Target value
  manager.Add(Element(5, L"text"));          // not a DWORD
  manager.Add(Element(6, L""));              // no key
  manager.Add(Element(7, L"veskamanager"));  // only with includeSelf
  ASSERT_EQ(manager.GetAt(1).MarkDelivered(), 0);
  // Ids 1 and 3 are left; includeSelf adds id 7. Leaving out the argument means false.
  EXPECT_EQ(manager.CountUndelivered(), 2u);
  EXPECT_EQ(manager.CountUndelivered(false), 2u);
  EXPECT_EQ(manager.CountUndelivered(true), 3u);
  // A delivery mark that is not a non-zero DWORD does not count as delivered.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, FormatIdUpper(1), veska_test::RegDword(0)),
            0);
  EXPECT_EQ(manager.CountUndelivered(), 2u);
  // A non-zero mark under the name from FormatIdUpper makes id 1 delivered, which leaves id 3.
  ASSERT_EQ(platform::RegWriteValue(HKEY_CURRENT_USER, kDeliveryRegistryKey, FormatIdUpper(1), veska_test::RegDword(1)),
            0);
  EXPECT_EQ(manager.CountUndelivered(), 1u);
}

TEST_F(UpdateInfoManagerTest, ReadCachedElementTakesTheFirstModuleOfTheCachedFile) {
  Cached("0001", "veskaclient", UpdateInfoXml({ModuleXml("c1", "client.exe"), ModuleXml("c2", "other.exe")}));
  CUpdateInfoManager manager;
  CUpdateInfoElement element;
  // The result goes to element alone; the count of 0 at the end shows that the list gains nothing.
  ASSERT_TRUE(manager.ReadCachedElement(L"veskaclient", L"Client Tool", element));
  EXPECT_EQ(element.GetId(), 0xC1u);
  EXPECT_EQ(element.GetKey(), L"veskaclient");
  EXPECT_EQ(element.GetAppName(), L"Client Tool");
  EXPECT_EQ(element.GetCaptionName(), L"Client Tool");
  EXPECT_TRUE(element.IsLocalFile());
  EXPECT_FALSE(manager.ReadCachedElement(L"veskamanager", L"x", element));
  // The cached files of the two programs' own keys are not merged into a search.
  EXPECT_EQ(manager.LoadCachedUpdateInfo(L"veskaclient", L"c", L"a", &urls), 0);
  // Loading returned 0 although it took nothing, so skipping these keys is not an error.
  EXPECT_EQ(manager.GetCount(), 0u);
}

}  // namespace
