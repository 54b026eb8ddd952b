// The main dialog's choices without widgets: the product filter against the
// machine hive's installed keys, the target list from the Target key, the
// module list, moving by key, the stored filter, the order of a list, the
// size text and the midday trigger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/registry_keys.h"
#include "manager/distribution/main_dialog_model.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/registry.h"
#include "support/reg_values.h"
#include "support/test_root.h"

namespace {

// The defaults give every element the same name and time 0, so a test sets only the fields it
// compares. CElementPtrList holds pointers, so a test that builds such a list by hand keeps the
// returned element in a named local.
CUpdateInfoElement Module(std::uint64_t id, const std::wstring& key, const std::wstring& products,
                          const std::wstring& name = L"m", std::int64_t time = 0) {
  CUpdateInfoElement e;
  e.SetId(id);
  e.SetKey(key);
  e.SetProductNames(products);
  e.SetName(name);
  e.SetLastWriteTime(time);
  return e;
}

// Creates the key that marks a product as installed. ASSERT_EQ leaves only this helper when it
// fails: the test is marked failed, but its body goes on.
void Install(const std::wstring& key) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProductUpdateInfoKeys) + L"\\" + key).c_str(),
                            KEY_ALL_ACCESS, &h),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// Reduces a list to ids in list order, so one comparison checks both which elements are there and
// how they are ordered. It reads through the pointers, so the elements must still exist.
std::vector<std::uint64_t> Ids(const CElementPtrList& list) {
  std::vector<std::uint64_t> ids;
  for (const CUpdateInfoElement* e : list) ids.push_back(e->GetId());
  return ids;
}

class MainDialogModelTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture, and with it a new root, for each test.
  veska_test::TestRoot root_;
};

TEST_F(MainDialogModelTest, ProductFilterKinds) {
  // Only tavrinpro is installed, so the tavrincommon row below passes the installed filter without
  // having a key of its own. Load comes after this call, so that the key is there to be found.
  Install(L"tavrinpro");
  const CInstalledProductKeys installed = CInstalledProductKeys::Load();
  struct Case {
    std::wstring key, products;
    CProductFilterChoice choice;
    bool passes;
  } cases[] = {
      {L"", L"", {kProductFilterAll, L""}, true},
      {L"other", L"X", {kProductFilterAll, L""}, true},
      {L"tavrincommon", L"", {kProductFilterInstalled, L""}, true},
      {L"tavrinpro", L"", {kProductFilterInstalled, L""}, true},
      {L"TavrinPro", L"", {kProductFilterInstalled, L""}, false},  // exact case
      {L"tavrinlite", L"", {kProductFilterInstalled, L""}, false},
      {L"", L"", {kProductFilterInstalled, L""}, false},
      {L"k", L"TAVRIN Pro,TAVRIN Lite", {kProductFilterProduct, L"TAVRIN Lite"}, true},
      {L"k", L"TAVRIN Pro", {kProductFilterProduct, L"TAVRIN Lite,TAVRIN Pro"}, true},
      {L"k", L"TAVRIN Pro", {kProductFilterProduct, L"TAVRIN"}, false},
      {L"k", L"TAVRIN Pro", {kProductFilterProduct, L"tavrin pro"}, false},
      {L"k", L"A,,B", {kProductFilterProduct, L""}, true},  // an empty part equals an empty name
      {L"k", L"A", {3, L"A"}, false},
      {L"k", L"A", {-1, L"A"}, false},
  };
  for (const Case& c : cases) {
    // The key is copied to char one character at a time for the message, which is enough because
    // the keys in the table are ASCII.
    EXPECT_EQ(matchesProductFilter(Module(1, c.key, c.products), c.choice, installed), c.passes)
        << "key " << std::string(c.key.begin(), c.key.end()) << " kind " << c.choice.kind;
  }
}

TEST_F(MainDialogModelTest, TargetListHoldsEveryModuleOfTheStoredKeysInManagerOrder) {
  CUpdateInfoManager manager;
  manager.Add(Module(1, L"tavrinpro", L"P"));
  manager.Add(Module(2, L"tavrincommon", L"C"));
  manager.Add(Module(3, L"tavrinpro", L"P"));
  manager.Add(Module(4, L"", L"P"));
  manager.Add(Module(5, L"asstring", L"S"));
  ASSERT_EQ(platform::RegWriteDword(HKEY_CURRENT_USER, kTargetKey, L"TAVRINPRO", 0), ERROR_SUCCESS);  // data not read
  // A string value names no target: module 5 has the key asstring, yet the expected targets are
  // only 1 and 3.
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kTargetKey, L"asstring", L"1"), ERROR_SUCCESS);
  const CElementPtrList targets = CMainDialogModel::collectTargetElements(manager);
  EXPECT_EQ(Ids(targets), (std::vector<std::uint64_t>{1, 3}));  // names compare without case, as the registry's

  // The module list: everything else that passes, never a target's id.
  manager.Add(Module(1, L"duplicate", L"P"));
  // The empty braces mean all products, so even the keyless module 4 passes. The module just added
  // has a new key but the id 1 of a target, and the id alone keeps it out.
  EXPECT_EQ(Ids(CMainDialogModel::collectModuleElements(manager, targets, {})),
            (std::vector<std::uint64_t>{2, 4, 5}));
  // This test installs no product key, so tavrincommon, module 2, is the only one left to pass the
  // installed filter.
  EXPECT_EQ(Ids(CMainDialogModel::collectModuleElements(manager, targets, {kProductFilterInstalled, L""})),
            (std::vector<std::uint64_t>{2}));
}

TEST_F(MainDialogModelTest, TargetKeysAreReplacedWhole) {
  platform::RegWriteDword(HKEY_CURRENT_USER, kTargetKey, L"old", 1);
  platform::RegWriteDword(HKEY_CURRENT_USER, std::wstring(kTargetKey) + L"\\Sub", L"x", 1);
  // The empty name and the repeated one must do no harm: afterwards exactly tavrinpro and
  // tavrincommon are targets, and the value "old" and the subkey written above are gone.
  CMainDialogModel::saveTargetKeys({L"tavrinpro", L"", L"tavrinpro", L"tavrincommon"});
  CUpdateInfoManager manager;
  // The id is the count before the call plus 1, so old, tavrinpro and tavrincommon become 1, 2 and
  // 3.
  for (const wchar_t* key : {L"old", L"tavrinpro", L"tavrincommon"}) manager.Add(Module(manager.GetCount() + 1, key, L""));
  EXPECT_EQ(Ids(CMainDialogModel::collectTargetElements(manager)), (std::vector<std::uint64_t>{2, 3}));
  HKEY sub = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kTargetKey) + L"\\Sub").c_str(), 0, KEY_READ, &sub),
            ERROR_SUCCESS);
  DWORD data = 0;
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kTargetKey, L"tavrinpro", &data), ERROR_SUCCESS);
  EXPECT_EQ(data, 1u);
}

TEST_F(MainDialogModelTest, ProductNamesAreSplitDistinctAndSortedByCharacterCode) {
  CUpdateInfoManager manager;
  manager.Add(Module(1, L"a", L"TAVRIN Pro,TAVRIN Lite"));
  // The leading and trailing commas produce empty parts, which must not become products, and
  // TAVRIN Pro is already named by module 1.
  manager.Add(Module(2, L"b", L",tavrin,TAVRIN Pro,"));
  manager.Add(Module(3, L"c", L"ＴＡＶＲＩＮ"));
  // Upper case T (0x54) sorts before lower case t (0x74), and the full-width letters come last.
  // The three spellings of the name stay three entries, because nothing is folded.
  EXPECT_EQ(CMainDialogModel::collectProductNames(manager),
            (std::vector<std::wstring>{L"TAVRIN Lite", L"TAVRIN Pro", L"tavrin", L"ＴＡＶＲＩＮ"}));
}

TEST_F(MainDialogModelTest, StoredProductFilter) {
  // With nothing stored the filter is all products.
  EXPECT_EQ(CMainDialogModel::loadProductFilter(), (CProductFilterChoice{kProductFilterAll, L""}));
  CMainDialogModel::saveProductFilter({kProductFilterProduct, L"TAVRIN Pro"});
  EXPECT_EQ(CMainDialogModel::loadProductFilter(), (CProductFilterChoice{kProductFilterProduct, L"TAVRIN Pro"}));
  // Another kind deletes the name.
  CMainDialogModel::saveProductFilter({kProductFilterInstalled, L"ignored"});
  EXPECT_EQ(CMainDialogModel::loadProductFilter(), (CProductFilterChoice{kProductFilterInstalled, L""}));
  // A name of another type reads as empty.
  platform::RegWriteValue(HKEY_CURRENT_USER, kSourceKey, L"AppName", veska_test::RegDword(7));
  EXPECT_EQ(CMainDialogModel::loadProductFilter().productName, L"");
}

TEST_F(MainDialogModelTest, MovingOneModuleMovesEveryModuleOfItsKey) {
  CUpdateInfoElement a1 = Module(1, L"pro", L"Pro"), a2 = Module(2, L"pro", L"Pro"), b = Module(3, L"lite", L"Lite"),
                     none = Module(4, L"", L"Pro");
  CElementPtrList modules{&a1, &b, &a2, &none};
  CElementPtrList targets;
  // It stays empty because no call below uses the installed filter.
  const CInstalledProductKeys installed;
  // Only a1 is selected; a2 follows it; the keyless module stays.
  EXPECT_TRUE(CMainDialogModel::moveByKeys(modules, targets, {L"pro", L""}, {}, installed));
  // Both modules arrive in the order they had in the source, and those left behind keep theirs.
  // The empty key in the request does not move the module without a key.
  EXPECT_EQ(Ids(targets), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(Ids(modules), (std::vector<std::uint64_t>{3, 4}));
  // Back under a filter that the key's modules do not pass: they leave the
  // target list without appearing in the module list.
  EXPECT_FALSE(CMainDialogModel::moveByKeys(targets, modules, {L"pro"}, {kProductFilterProduct, L"Lite"}, installed));
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(Ids(modules), (std::vector<std::uint64_t>{3, 4}));
  // Never twice in the destination.
  CElementPtrList again{&a1};
  CElementPtrList holding{&a1};
  // In the three calls of this test the result is true only where the destination gained a module,
  // not where modules merely left the source.
  EXPECT_FALSE(CMainDialogModel::moveByKeys(again, holding, {L"pro"}, {}, installed));
  EXPECT_EQ(Ids(holding), (std::vector<std::uint64_t>{1}));
}

TEST_F(MainDialogModelTest, SortDirections) {
  CUpdateInfoElement old = Module(1, L"k", L"", L"B", 100), newB = Module(2, L"k", L"", L"B", 200),
                     newA = Module(3, L"k", L"", L"A", 200), zed = Module(4, L"k", L"", L"Z", 50);
  struct Case {
    std::vector<int> clicks;
    std::vector<std::uint64_t> order;
  } cases[] = {
      {{}, {2, 3, 1, 4}},      // date, newest first; equal dates by name, also descending
      {{1}, {4, 1, 3, 2}},     // date ascending; equal dates by name ascending
      {{0}, {4, 1, 2, 3}},     // name, descending (its own first direction); equal names keep their order
      {{0, 0}, {3, 1, 2, 4}},  // name ascending
      {{1, 0, 1}, {4, 1, 3, 2}},  // back to the date with its last direction
  };
  for (const Case& c : cases) {
    CListSortOrder order;
    // For {1, 0, 1} the first click turns the dates from newest first to oldest first, the second
    // sorts by name, and the third restores oldest first instead of reversing it.
    for (int column : c.clicks) order.clickColumn(column);
    // Each case starts from this same order. The name cases depend on it: both elements named B
    // come out as 1, 2 in either direction, because a tie leaves them as they were.
    CElementPtrList list{&old, &newB, &newA, &zed};
    order.sort(list);
    EXPECT_EQ(Ids(list), c.order) << "after " << c.clicks.size() << " clicks";
  }
}

TEST_F(MainDialogModelTest, SizeInKilobytesWithGroups) {
  // Sizes are cut down to whole kilobytes: 1048575 is one byte short of 1024 KB and shows 1,023.
  // The largest 64-bit value gives 2^54 - 1, so adding 1023 first to round up would overflow.
  const std::pair<std::uint64_t, std::wstring> cases[] = {
      {0, L"0 KB"},          {1023, L"0 KB"},          {1024, L"1 KB"},
      {1048575, L"1,023 KB"}, {1024ull * 999, L"999 KB"}, {1024ull * 1000, L"1,000 KB"},
      {1024ull * 1234567, L"1,234,567 KB"}, {~0ull, L"18,014,398,509,481,983 KB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(FormatSizeKilobytes(size), text) << size;
}

TEST_F(MainDialogModelTest, MiddaySearchOncePerMiddayHour) {
  // One trigger takes all ticks, since each answer depends on the ones before. The second 12 is
  // refused, and any other hour, even -1, arms it again for the next 12.
  CNoonSearchTrigger trigger;
  const std::pair<int, bool> ticks[] = {{11, false}, {12, true}, {12, false}, {13, false},
                                        {12, true},  {-1, false}, {12, true}};
  for (const auto& [hour, starts] : ticks) EXPECT_EQ(trigger.tick(hour), starts) << hour;
}

}  // namespace
