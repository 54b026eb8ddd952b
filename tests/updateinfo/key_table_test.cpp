/*
 * Exercises the reading of an XML key table into applications that each carry a name, an id and a
 * list of keys, and the editing of such entries in memory. A test writes its table below the test
 * root, parses it, and then compares the entries, the log lines and whether the file is still
 * there. The status codes seen are 0 for success, 2 for a bad argument or index and 28 for a table
 * that cannot be read.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "manager/updateinfo/update_info_key_table.h"
#include "support/reg_values.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace fs = std::filesystem;

namespace {

class KeyTableTest : public ::testing::Test {
 protected:
  KeyTableTest() : app(root.path()) {}

  // The file name is fixed, so a test works with one table file at a time and the log checks can
  // build their text from the returned path.
  fs::path Table(const std::string& xml) {
    const fs::path path = root.path() / "nr_updateinfokey.tbl";
    veska_test::WriteBytes(path, xml);
    return path;
  }

  // Must stay declared before app: members are built in declaration order, and the constructor
  // hands root.path() to app.
  veska_test::TestRoot root;
  veska_test::MemoryApp app;
};

// Flattens the keys to one string in table order, such as "ka=Last;kb=;", so one comparison covers
// count, order, keys and captions.
std::wstring KeysOf(const CUpdateInfoKeyTableAppElement& app) {
  std::wstring out;
  for (std::size_t i = 0; i < app.GetKeyCount(); ++i) {
    CUpdateInfoKeyTableKeyElement key;
    EXPECT_EQ(app.GetKeyAt(i, &key), 0);
    out += key.GetKey() + L"=" + key.GetCaptionName() + L";";
  }
  return out;
}

TEST_F(KeyTableTest, ReadsApplicationsAndKeysWithTheirEdgeCases) {
  // Alpha, NoKeys and Gamma are kept. BlankId fails because its id is only a space, the next app
  // because it has no name, and notapp is passed over as a different element.
  const fs::path path = Table(
      "<?xml version=\"1.0\"?>\n"
      "<tavrinOnlineUpdateNR>\n"
      "  <app name=\" Alpha \" id=\"A1\">\n"
      "    <updateInfoKeys>\n"
      "      <updateInfoKey key=\"ka\"><captionName>First</captionName><captionName> Last </captionName></updateInfoKey>\n"
      "      <updateInfoKey key=\"  \"><captionName>blank key</captionName></updateInfoKey>\n"
      "      <other key=\"no\"/>\n"
      "      <updateInfoKey key=\"kb\"><captionName></captionName></updateInfoKey>\n"
      "      <updateInfoKey key=\"kc\"/>\n"
      "    </updateInfoKeys>\n"
      "    <updateInfoKeys><updateInfoKey key=\"second\"/></updateInfoKeys>\n"
      "  </app>\n"
      "  <app name=\"NoKeys\" id=\"N1\"/>\n"
      "  <app name=\"BlankId\" id=\" \"><updateInfoKeys><updateInfoKey key=\"x\"/></updateInfoKeys></app>\n"
      "  <app id=\"noname\"/>\n"
      "  <notapp name=\"X\" id=\"Y\"/>\n"
      "  <app name=\"Gamma\" id=\"G1\"><ignored/><updateInfoKeys><updateInfoKey key=\"kg\">"
      "<captionName>&lt;G&amp;&gt;</captionName></updateInfoKey></updateInfoKeys></app>\n"
      "</tavrinOnlineUpdateNR>\n");
  CUpdateInfoKeyTableManager table;
  ASSERT_EQ(table.ParseFile(path.wstring().c_str(), false), 0);
  ASSERT_EQ(table.GetAppCount(), 3u);
  // Alpha gives ka, kb and kc, NoKeys none and Gamma kg. The blank key is dropped, and "second" is
  // not counted because it sits in a second updateInfoKeys block.
  EXPECT_EQ(table.GetTotalKeyCount(), 4u);

  CUpdateInfoKeyTableAppElement app0;
  ASSERT_EQ(table.GetAppAt(0, &app0), 0);
  EXPECT_EQ(app0.GetName(), L"Alpha");
  EXPECT_EQ(app0.GetId(), L"A1");
  // The later of two captionName elements wins and is trimmed. An empty or absent caption still
  // keeps its key.
  EXPECT_EQ(KeysOf(app0), L"ka=Last;kb=;kc=;");

  CUpdateInfoKeyTableAppElement app1;
  ASSERT_EQ(table.GetAppAt(1, &app1), 0);
  EXPECT_EQ(app1.GetName(), L"NoKeys");
  EXPECT_EQ(app1.GetKeyCount(), 0u);

  // Reusing an out entry replaces what it held.
  ASSERT_EQ(table.GetAppAt(2, &app0), 0);
  EXPECT_EQ(app0.GetName(), L"Gamma");
  EXPECT_EQ(KeysOf(app0), L"kg=<G&>;");

  // Valid indexes end at count - 1, so 3 is refused for three applications.
  EXPECT_EQ(table.GetAppAt(3, &app0), 2);
  EXPECT_EQ(table.GetAppAt(0, nullptr), 2);
  CUpdateInfoKeyTableKeyElement key;
  EXPECT_EQ(app1.GetKeyAt(0, &key), 2);
  // app0 now holds Gamma with one key, so index 0 is valid and the null out pointer alone causes
  // the 2.
  EXPECT_EQ(app0.GetKeyAt(0, nullptr), 2);

  // The two left-out applications are logged; the file stays.
  int failures = 0;
  for (const auto& line : app.logger.lines) {
    // The comparison adds 1 for each matching line. The passed-over notapp element adds none.
    failures += line == L"[KeyTable::ParseFile]ChildNodeParse Failed.Target is \"" + path.wstring() + L"\".";
  }
  EXPECT_EQ(failures, 2);
  EXPECT_TRUE(app.logger.Has(L"[KeyTable::ParseFile]Function Start.Target is \"" + path.wstring() + L"\""));
  EXPECT_TRUE(app.logger.Has(L"[KeyTable::ParseFile]addElement.appName is \"Alpha\" appID is \"A1\""));
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(KeyTableTest, BadFilesGive28AnEmptyTableAndAreDeletedWhenAsked) {
  struct Case {
    const char* xml;
    const wchar_t* log;
  } cases[] = {
      {"<tavrinOnlineUpdate><app name=\"A\" id=\"1\"/></tavrinOnlineUpdate>", L"RootNode is not found"},
      {"<tavrinOnlineUpdateNR><app name=\"A\" id=\"1\"></wrong></tavrinOnlineUpdateNR>", L"Parse Failed"},
      {"</tavrinOnlineUpdateNR>", L"Parse Failed"},
  };
  for (const Case& c : cases) {
    CUpdateInfoKeyTableManager table;
    CUpdateInfoKeyTableAppElement previous;
    // The table starts with an entry so that the count of 0 below proves that a failed parse also
    // discards earlier content.
    previous.SetName(L"old");
    previous.SetId(L"1");
    table.AddApp(previous);
    const fs::path path = Table(c.xml);
    EXPECT_EQ(table.ParseFile(path.wstring().c_str(), true), 28) << c.xml;
    EXPECT_EQ(table.GetAppCount(), 0u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(app.logger.Has(std::wstring(L"[KeyTable::ParseFile]") + c.log + L".Target is \"" + path.wstring() +
                               L"\"."));
  }
}

TEST_F(KeyTableTest, MissingArgumentsAndFiles) {
  CUpdateInfoKeyTableManager table;
  // A null or empty name is refused as an argument with 2, while a usable name that leads to no
  // readable table gives 28.
  EXPECT_EQ(table.ParseFile(static_cast<const wchar_t*>(nullptr), true), 2);
  EXPECT_EQ(table.ParseFile(L"", true), 2);
  EXPECT_EQ(table.ParseFile((root.path() / "missing.tbl").wstring(), true), 28);
  // A folder is never deleted.
  const fs::path folder = root.path() / "folder.tbl";
  fs::create_directories(folder);
  EXPECT_EQ(table.ParseFile(folder.wstring(), true), 28);
  EXPECT_TRUE(fs::is_directory(folder));

  CUpdateInfoKeyTableAppElement app;
  EXPECT_EQ(app.ParseFromNode(nullptr, nullptr), 2);
  CUpdateInfoKeyTableKeyElement key;
  EXPECT_EQ(key.ParseFromNode(nullptr, nullptr), 2);
}

TEST_F(KeyTableTest, CountsAndEntryOperations) {
  CUpdateInfoKeyTableManager table;
  // The application without keys sits in the middle, so the total 2 + 0 + 3 = 5 must carry on past
  // an empty one.
  for (int keys : {2, 0, 3}) {
    CUpdateInfoKeyTableAppElement app;
    app.SetName(L"app" + std::to_wstring(keys));
    for (int i = 0; i < keys; ++i) {
      CUpdateInfoKeyTableKeyElement key;
      key.SetKey(L"k" + std::to_wstring(i));
      app.AddKey(key);
    }
    table.AddApp(app);
  }
  EXPECT_EQ(table.GetAppCount(), 3u);
  EXPECT_EQ(table.GetTotalKeyCount(), 5u);

  // A separate object is filled from the third entry, the one with three keys.
  CUpdateInfoKeyTableAppElement app = table.AppAt(2);
  app.SetName(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(app.GetName(), L"");
  app.SetId(L"id");
  // Clearing the keys also empties the id, which is why the id is set just before.
  app.ClearKeys();
  EXPECT_EQ(app.GetKeyCount(), 0u);
  EXPECT_EQ(app.GetId(), L"");

  CUpdateInfoKeyTableKeyElement key;
  key.SetKey(L"k");
  // Null leaves a key as it was, unlike the application's SetName, which turns null into an empty
  // name.
  key.SetKey(static_cast<const wchar_t*>(nullptr));
  key.SetCaptionName(static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(key.GetKey(), L"k");
  EXPECT_EQ(key.GetCaptionName(), L"");

  table.Clear();
  EXPECT_EQ(table.GetAppCount(), 0u);
  EXPECT_EQ(table.GetTotalKeyCount(), 0u);
}

}  // namespace
