// The main dialog on the offscreen platform, driven by control id: what the
// lists show and store, the product filter, moving by key, badges, sorting,
// the selection across a rebuild, details, button states, menu 148 and the
// system menu, the distribution's start. The dialogs behind the dialog are
// recorded instead of run (their own tests run them).
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/ui_test_support.h"
#include "common/base/registry_keys.h"
#include "common/base/settings.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/ui/kova_manager_main_dialog.h"
#include "manager/net/kova_manager_proxy_auth_manager.h"
#include "manager/res/main_dialog_resources.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/registry.h"
#include "support/screenshots.h"

using namespace veska_ui_test;
namespace fs = std::filesystem;

namespace {

// Takes the time as text and the size in bytes. An element without info has no address to open,
// which the details test uses to see the button disabled.
CUpdateInfoElement Module(std::uint64_t id, const std::wstring& key, const std::wstring& products,
                          const std::wstring& name, const std::wstring& time, std::uint64_t size = 0,
                          const std::wstring& description = L"", const std::wstring& info = L"") {
  CUpdateInfoElement e;
  e.SetId(id);
  e.SetKey(key);
  e.SetProductNames(products);
  e.SetName(name);
  e.SetLastWriteTimeText(time);
  e.SetSize(size);
  e.SetDescription(description);
  e.SetInfo(info);
  return e;
}

// The demo information: three keys, two products.
void FillManager(CUpdateInfoManager& m) {
  // The midday test calls this again from its search on a manager that is already full. Without
  // Clear the four modules would be there twice.
  m.Clear();
  m.Add(Module(0x11, L"tavrinpro", L"TAVRIN Pro", L"TAVRIN Pro 修正プログラム 1", L"2024.03.01 10:00", 1048575,
               L"TAVRIN Pro の印刷で文字が欠ける問題を修正します。", L"http://support.example/pro1"));
  m.Add(Module(0x12, L"tavrinpro", L"TAVRIN Pro", L"TAVRIN Pro 修正プログラム 2", L"2024.05.10 10:00", 2048000,
               L"TAVRIN Pro の保存が遅くなる問題を修正します。"));
  m.Add(Module(0x21, L"tavrinlite", L"TAVRIN Lite", L"TAVRIN Lite 修正プログラム", L"2024.04.02 09:00", 512000));
  // It names both products, so it passes either product filter, and its key tavrincommon passes
  // the installed filter whatever is installed.
  m.Add(Module(0x31, L"tavrincommon", L"TAVRIN Lite,TAVRIN Pro", L"共通コンポーネント更新", L"2024.02.20 08:00",
               4096000));
}

// The dialog with the dialogs behind it recorded.
class ScriptedMainDialog : public CKOVAManagerMainDialog {
 public:
  using CKOVAManagerMainDialog::CKOVAManagerMainDialog;
  // What the search dialog does and returns. The default cancels without setting a message; a test
  // replaces it to change the manager or to fail.
  std::function<int(UINT*)> search = [](UINT*) { return IDCANCEL; };
  // Run on the modules handed to the distribution. Left empty, the run changes nothing.
  std::function<void(std::vector<CUpdateInfoElement>&)> distribute;
  // One list of ids for each run, so its size is also the number of distributions started.
  std::vector<std::vector<std::uint64_t>> distributed;
  // Holds the folders of the last run only, as each run overwrites them.
  std::vector<std::wstring> distributedFolders;
  // The answer the folder dialog gives about whether the folders changed: 0 for unchanged, 1 for
  // changed.
  int folderChange = 0;
  int folderDialogs = 0, methodDialogs = 0, aboutDialogs = 0, searches = 0;
  std::vector<std::wstring> opened;
  // Plays the user's input in the proxy account dialog.
  std::function<void()> proxyAnswer;
  // What the dialog said of itself while the last recorded modal dialog ran. It starts as TRUE, so
  // FALSE shows that an override ran and found the dialog busy. It is not reset between dialogs.
  BOOL readyDuringDialog = TRUE;

 protected:
  int runSearchDialog(UINT* messageId) override {
    ++searches;
    // Taken before the script runs, so the script cannot disturb what is recorded.
    readyDuringDialog = isReady();
    return search(messageId);
  }
  void runDistributeProgressDialog(std::vector<CUpdateInfoElement>& modules,
                                   const std::vector<std::wstring>& folders) override {
    std::vector<std::uint64_t> ids;
    // The ids are copied before the script below gets the modules, so the record shows what the
    // dialog handed over.
    for (const auto& m : modules) ids.push_back(m.GetId());
    distributed.push_back(ids);
    distributedFolders = folders;
    // FALSE needs both flags to be cleared: the dialog must be neither ready nor free of a
    // distribution during the run.
    readyDuringDialog = isReady() || isNotDistributing();
    if (distribute) distribute(modules);
  }
  void runTargetFolderDialog(int* changed) override {
    ++folderDialogs;
    *changed = folderChange;
  }
  void runDistributionMethodDialog() override { ++methodDialogs; }
  void runProxyAccountDialog() override {
    readyDuringDialog = isReady();
    if (proxyAnswer) proxyAnswer();
  }
  void runAboutDialog() override {
    ++aboutDialogs;
    readyDuringDialog = isReady();
  }
  void openAddress(const std::wstring& address) override { opened.push_back(address); }
};

class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is built.
    App();
    // The log lies under this test's own root, so Boxes() sees no message of another test.
    boxes_ = root_.path() / "boxes.log";
    ::setenv("VESKA_MESSAGEBOX_LOG", boxes_.c_str(), 1);
    FillManager(manager_);
  }
  // The variable belongs to the process and would otherwise still name this test's file in the
  // tests that follow.
  void TearDown() override { ::unsetenv("VESKA_MESSAGEBOX_LOG"); }

  // The manager and the information flag are set before show(), because the lists are expected to
  // be filled once the dialog is open. The dialog gets a pointer to manager_, which as a fixture
  // member outlives every dialog local to a test.
  std::unique_ptr<ScriptedMainDialog> Open(BOOL info = TRUE) {
    auto d = std::make_unique<ScriptedMainDialog>();
    d->setUpdateInfoManager(&manager_);
    d->setInfoAvailable(info);
    d->show();
    d->resize(760, 480);
    // Lets pending show, resize and layout events finish, so that a test sees the final widths.
    QCoreApplication::processEvents();
    return d;
  }
  static std::vector<std::uint64_t> Ids(const CKOVAManagerListCtrl* list) {
    std::vector<std::uint64_t> ids;
    for (const CUpdateInfoElement* e : list->elements()) ids.push_back(e->GetId());
    return ids;
  }
  // The cast gives null for a control of another type, so asking for a QPushButton also checks the
  // kind of control behind the id.
  template <class T>
  static T* Control(const CKOVAManagerMainDialog& d, int id) {
    return qobject_cast<T*>(d.GetDlgItem(id));
  }
  // Replaces the selection and finds rows by id, so a test does not depend on the sort order. An
  // id that is not in the list is passed over silently. The focus is set separately with
  // setFocusedIndex.
  static void SelectIds(CKOVAManagerListCtrl* list, const std::vector<std::uint64_t>& ids) {
    list->clearSelection();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
      const auto id = list->elementAt(row)->GetId();
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) list->topLevelItem(row)->setSelected(true);
    }
  }
  // Menu actions carry their command id in decimal as object name. A missing action fails the test
  // but leaves only this helper.
  static void Trigger(QMenu* menu, UINT id) {
    QAction* action = menu->findChild<QAction*>(QString::number(id));
    ASSERT_NE(action, nullptr) << id;
    action->trigger();
  }
  // Reads the log from its beginning each time, so a text found here may come from any message box
  // since the test started. Without a file the result is empty.
  std::string Boxes() const {
    QFile f(QString::fromStdString(boxes_.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
  // Stores a key as target in the way the dialog does, as a DWORD named after the key. The tests
  // call it before Open(), where the stored targets are read.
  void Target(const std::wstring& key) { platform::RegWriteDword(HKEY_CURRENT_USER, kTargetKey, key, 1); }
  // Goes through the real target manager, so that the dialog finds the folders in the form it
  // reads them.
  void SetFolders(const std::vector<std::wstring>& folders) {
    CDistributionTargetManager targets;
    int changed = 0;
    ASSERT_EQ(targets.ChangeTargets(folders, &changed), 0);
  }

  // Declared first, so it is built before the other members and destroyed after them.
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  fs::path boxes_;
  CUpdateInfoManager manager_;
};

TEST_F(MainDialogTest, ControlsCarryTheTemplateIdsAndTexts) {
  auto d = Open();
  EXPECT_EQ(d->objectName(), "135");
  EXPECT_EQ(d->windowTitle().toStdWString(), L"TAVRINオンラインアップデート for Norrel 管理ツール");
  const std::pair<int, const wchar_t*> buttons[] = {
      {IDC_MAIN_DISTRIBUTE, L"ダウンロードして配信(&D)..."}, {IDC_MAIN_OPTIONS, L"オプション(&O)"},
      {IDC_MAIN_CLOSE, L"閉じる(&C)"},                      {IDC_MAIN_ADD, L"< 追加(&A)"},
      {IDC_MAIN_REMOVE, L"削除(&R) >"},                     {IDC_MAIN_DETAILS, L"詳細(&U)..."}};
  // The texts are compared with their & marks, so a lost or changed access key fails as well.
  for (const auto& [id, text] : buttons) {
    auto* b = Control<QPushButton>(*d, id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->text().toStdWString(), text);
  }
  // The default button is the one that Enter presses in a dialog.
  EXPECT_TRUE(Control<QPushButton>(*d, IDC_MAIN_DISTRIBUTE)->isDefault());
  for (int id : {IDC_MAIN_TARGET_LIST, IDC_MAIN_MODULE_LIST, IDC_MAIN_PRODUCT_FILTER, IDC_MAIN_DESCRIPTION,
                 IDC_MAIN_DATE, IDC_MAIN_SIZE, IDC_MAIN_ABOUT_GROUP, IDC_MAIN_DATE_CAPTION, IDC_MAIN_SIZE_CAPTION})
    EXPECT_NE(d->GetDlgItem(id), nullptr) << id;
  // Id and text are joined into one string for each entry, so a single comparison covers order,
  // number and wording of the menu.
  std::vector<std::wstring> menu;
  for (QAction* a : d->optionsMenu()->actions()) menu.push_back(a->objectName().toStdWString() + L" " + a->text().toStdWString());
  EXPECT_EQ(menu, (std::vector<std::wstring>{L"32780 プロキシ設定(&P)", L"32779 配信先の設定(&D)...",
                                             L"32781 配信方法の設定(&M)"}));
  std::vector<std::wstring> system;
  // Separators have neither id nor text to compare and are listed as a dash, which also fixes
  // their places.
  for (QAction* a : d->systemMenu()->actions())
    system.push_back(a->isSeparator() ? L"-" : a->objectName().toStdWString() + L" " + a->text().toStdWString());
  EXPECT_EQ(system, (std::vector<std::wstring>{L"-", L"32772 プライバシー情報の消去(&P)...", L"-",
                                               L"16 バージョン情報 (&A)..."}));
}

TEST_F(MainDialogTest, FillsListsFilterAndBadgesFromTheStoredChoices) {
  Target(L"tavrinpro");
  // Element 0 is 0x11, the first that FillManager adds. It is marked before the dialog opens, so
  // the first fill must already leave out its badge.
  ASSERT_EQ(manager_.GetAt(0).MarkDelivered(), 0);  // 0x11 delivered
  auto d = Open();
  EXPECT_EQ(Ids(d->targetList()), (std::vector<std::uint64_t>{0x12, 0x11}));  // newest first
  EXPECT_EQ(Ids(d->moduleList()), (std::vector<std::uint64_t>{0x21, 0x31}));
  EXPECT_TRUE(d->targetList()->hasBadge(0));   // 0x12 not yet delivered
  EXPECT_FALSE(d->targetList()->hasBadge(1));  // 0x11 delivered
  // The badge is drawn, the delivered row's image is empty, and the mask
  // colour never shows.
  for (int row = 0; row < 2; ++row) {
    // The icon is drawn at the size the list uses, so the pixels counted are those a user would
    // see.
    const QImage image = d->targetList()->topLevelItem(row)->icon(0).pixmap(d->targetList()->iconSize()).toImage();
    int drawn = 0, magenta = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Counts every pixel that is not fully transparent. Row 0 must have some and row 1 none.
        drawn += c.alpha() > 0;
        // A visible pixel whose blue exceeds its green by more than 40 counts as a trace of the
        // mask colour. Half transparent edges are included, since blending there would tint them.
        magenta += c.alpha() > 0 && c.blue() - c.green() > 40;  // blended with the mask colour
      }
    }
    EXPECT_EQ(drawn > 0, row == 0) << row;
    EXPECT_EQ(magenta, 0) << row;
  }
  // The first row has the focus after opening, without any click.
  EXPECT_EQ(d->targetList()->focusedIndex(), 0);
  std::vector<std::pair<std::wstring, int>> entries;
  for (int i = 0; i < d->productFilter()->count(); ++i)
    entries.emplace_back(d->productFilter()->itemText(i).toStdWString(), d->productFilter()->itemValue(i));
  // The number is the filter kind. Both products share kind 2 and differ only by name, so the
  // number alone cannot restore a choice.
  EXPECT_EQ(entries, (std::vector<std::pair<std::wstring, int>>{{L"すべての製品", 0},
                                                                 {L"この PC にインストールされている製品", 1},
                                                                 {L"TAVRIN Lite", 2},
                                                                 {L"TAVRIN Pro", 2}}));
  EXPECT_EQ(d->productFilter()->currentIndex(), 0);
  d->EndDialog(IDCANCEL);
  // Without information both lists stay empty and the stored targets stay.
  auto empty = Open(FALSE);
  EXPECT_EQ(empty->targetList()->topLevelItemCount(), 0);
  EXPECT_FALSE(Control<QPushButton>(*empty, IDC_MAIN_DISTRIBUTE)->isEnabled());
  empty->EndDialog(IDCANCEL);
  DWORD data = 0;
  // Closing a dialog whose lists are empty for lack of information must not write that emptiness
  // over the stored targets.
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kTargetKey, L"tavrinpro", &data), ERROR_SUCCESS);
}

TEST_F(MainDialogTest, ProductFilterEntriesAreStoredAndRestored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kProductUpdateInfoKeys) + L"\\tavrinlite").c_str(),
                            KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  // Only the key's existence counts as installed, so the handle is closed at once. The key stays
  // for all cases below.
  RegCloseKey(key);
  struct Case {
    int entry;
    std::vector<std::uint64_t> modules;
    DWORD appType;
    std::wstring appName;
  } cases[] = {
      {0, {0x12, 0x21, 0x11, 0x31}, 0, L""},
      {1, {0x21, 0x31}, 1, L""},  // the installed key and tavrincommon
      {2, {0x21, 0x31}, 2, L"TAVRIN Lite"},
      {3, {0x12, 0x11, 0x31}, 2, L"TAVRIN Pro"},
  };
  for (const Case& c : cases) {
    auto d = Open();
    d->productFilter()->setCurrentIndex(c.entry);
    // Called directly because choosing the entry that is already current sends no change signal.
    // The first case sets 0 on a filter that already stands at 0, and its choice must be stored
    // all the same.
    d->OnProductFilterChanged();
    EXPECT_EQ(Ids(d->moduleList()), c.modules) << c.entry;
    // Starts at a value no case expects, so a read that leaves it untouched cannot pass for kind
    // 0.
    DWORD appType = 99;
    std::wstring appName;
    EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kSourceKey, L"AppType", &appType), ERROR_SUCCESS);
    // The result is not checked, because kinds 0 and 1 store no name; the string then stays empty,
    // as these cases expect.
    platform::RegReadString(HKEY_CURRENT_USER, kSourceKey, L"AppName", &appName);
    EXPECT_EQ(appType, c.appType);
    EXPECT_EQ(appName, c.appName);
    d->EndDialog(IDCANCEL);
    auto again = Open();
    // A new dialog must find the entry from the registry alone. For entries 2 and 3 this needs the
    // name too, as both are stored with kind 2.
    EXPECT_EQ(again->productFilter()->currentIndex(), c.entry) << "reopened";
    again->EndDialog(IDCANCEL);
  }
  // A stored product that the information no longer names: all products.
  platform::RegWriteString(HKEY_CURRENT_USER, kSourceKey, L"AppName", L"TAVRIN Gone");
  // The last case left AppType at 2, so the stored choice is still a product, only one without an
  // entry in the list.
  auto d = Open();
  EXPECT_EQ(d->productFilter()->currentIndex(), 0);
}

TEST_F(MainDialogTest, AddAndRemoveMoveWholeKeysAndAreStored) {
  auto d = Open();
  auto* add = Control<QPushButton>(*d, IDC_MAIN_ADD);
  auto* remove = Control<QPushButton>(*d, IDC_MAIN_REMOVE);
  EXPECT_FALSE(add->isEnabled());
  // Only one of the two tavrinpro modules is selected; the click below must bring 0x12 along,
  // since the key is what moves.
  SelectIds(d->moduleList(), {0x11});
  EXPECT_TRUE(add->isEnabled());
  add->click();
  EXPECT_EQ(Ids(d->targetList()), (std::vector<std::uint64_t>{0x12, 0x11}));
  EXPECT_EQ(Ids(d->moduleList()), (std::vector<std::uint64_t>{0x21, 0x31}));
  DWORD data = 0;
  // The target is in the registry while the dialog is still open, not only after it closes.
  EXPECT_EQ(platform::RegReadDword(HKEY_CURRENT_USER, kTargetKey, L"tavrinpro", &data), ERROR_SUCCESS);
  EXPECT_TRUE(Control<QPushButton>(*d, IDC_MAIN_DISTRIBUTE)->isEnabled());

  // Remove under the "TAVRIN Lite" filter: Pro's modules leave the target
  // list without showing in the module list, and come back with all products.
  SelectIds(d->moduleList(), {0x31});
  add->click();
  d->productFilter()->setCurrentIndex(2);  // the selection change refills the module list
  // 0x11 is left unselected on purpose: it must leave with 0x12, which has the same key.
  SelectIds(d->targetList(), {0x12, 0x31});
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_EQ(Ids(d->targetList()), (std::vector<std::uint64_t>{}));
  // 0x31 returns to view because it names TAVRIN Lite among its products. 0x11 and 0x12 name only
  // TAVRIN Pro and stay hidden.
  EXPECT_EQ(Ids(d->moduleList()), (std::vector<std::uint64_t>{0x21, 0x31}));
  d->productFilter()->setCurrentIndex(0);
  // The hidden modules were not lost: a wider filter shows all four again, newest first.
  EXPECT_EQ(Ids(d->moduleList()), (std::vector<std::uint64_t>{0x12, 0x21, 0x11, 0x31}));

  SelectIds(d->moduleList(), {0x21});
  add->click();
  // Removes what the click has just stored. Whatever the next dialog reads must then have been
  // written when this one was destroyed.
  platform::RegDeleteTree(HKEY_CURRENT_USER, kTargetKey);
  d.reset();  // destroyed without done(): the program ended while it ran
  auto again = Open();
  EXPECT_EQ(Ids(again->targetList()), (std::vector<std::uint64_t>{0x21}));
}

TEST_F(MainDialogTest, HeaderClicksSortAndShowTheArrow) {
  auto d = Open();
  CKOVAManagerListCtrl* list = d->moduleList();
  // QHeaderView draws the up arrow for Qt::DescendingOrder: up = ascending.
  constexpr Qt::SortOrder kUp = Qt::DescendingOrder, kDown = Qt::AscendingOrder;
  struct Case {
    int column;
    std::vector<std::uint64_t> order;
    int indicatorColumn;
    Qt::SortOrder indicator;
  } cases[] = {
      {1, {0x31, 0x11, 0x21, 0x12}, 1, kUp},
      {0, {0x31, 0x12, 0x11, 0x21}, 0, kDown},
      {0, {0x21, 0x11, 0x12, 0x31}, 0, kUp},
      {1, {0x31, 0x11, 0x21, 0x12}, 1, kUp},
  };
  // Before any click the list is sorted by date, newest first, with the arrow on that order.
  EXPECT_EQ(Ids(list), (std::vector<std::uint64_t>{0x12, 0x21, 0x11, 0x31}));
  EXPECT_EQ(list->header()->sortIndicatorOrder(), kDown);
  // All cases click the same list, so each starts from the state the last one left. The final
  // click returns to the date column and finds it still ascending, as the first click set it.
  for (const Case& c : cases) {
    // Emits the header's own signal, which takes the path of a click without needing mouse
    // coordinates.
    emit list->header()->sectionClicked(c.column);
    EXPECT_EQ(Ids(list), c.order) << c.column;
    EXPECT_EQ(list->header()->sortIndicatorSection(), c.indicatorColumn);
    EXPECT_EQ(list->header()->sortIndicatorOrder(), c.indicator);
  }
}

TEST_F(MainDialogTest, MiddaySearchRebuildsListsAndKeepsTheSelection) {
  Target(L"tavrinpro");
  Target(L"tavrincommon");
  auto d = Open();
  // Stands for a search that finds new information: the manager is emptied and refilled, with a
  // third tavrinpro module added. The elements the lists showed before are replaced, so the
  // selection can only be carried over by what identifies them.
  d->search = [this](UINT*) {
    FillManager(manager_);
    manager_.Add(Module(0x13, L"tavrinpro", L"TAVRIN Pro", L"TAVRIN Pro 修正プログラム 3", L"2024.06.01 10:00"));
    return IDOK;
  };
  SelectIds(d->targetList(), {0x11, 0x31});
  // Row 2 is 0x31 at this point, the oldest of the three targets.
  d->targetList()->setFocusedIndex(2);
  // The hours are passed in by hand, so the test does not depend on the clock.
  d->OnTimerTick(11);
  d->OnTimerTick(12);
  d->OnTimerTick(12);  // the same midday hour: no second search
  ASSERT_TRUE(WaitFor([&] { return d->searches == 1; }, 10000));
  // Runs the events still waiting, so that a second search would show up in the count below.
  QCoreApplication::processEvents();
  EXPECT_EQ(d->searches, 1);
  EXPECT_FALSE(d->readyDuringDialog);
  EXPECT_TRUE(d->isReady());
  EXPECT_EQ(Ids(d->targetList()), (std::vector<std::uint64_t>{0x13, 0x12, 0x11, 0x31}));
  std::vector<std::uint64_t> selected;
  for (const CUpdateInfoElement* e : d->targetList()->selectedElements()) selected.push_back(e->GetId());
  // The same modules are selected although 0x13 moved them one row down.
  EXPECT_EQ(selected, (std::vector<std::uint64_t>{0x11, 0x31}));
  // The focus stays with the row, not with the module: row 2 held 0x31 before and holds 0x11 now.
  EXPECT_EQ(d->targetList()->focusedIndex(), 2);

  // A request while another modal operation runs is dropped.
  d->setReady(FALSE);
  // 13 arms the trigger again, so the tick at 12 is a real request and only the busy state can
  // stop it.
  d->OnTimerTick(13);
  d->OnTimerTick(12);
  // Gives a request that was queued rather than dropped the chance to run before the count is
  // checked.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(d->searches, 1);
  d->setReady(TRUE);

  // A failed search: its message, empty lists, no distribution.
  d->search = [](UINT* message) {
    *message = IDS_UPDATEINFO_DOWNLOAD_FAILED;
    return IDCANCEL;
  };
  // The dropped request had used up its midday hour, so another hour must come before 12 can start
  // a search again.
  d->OnTimerTick(13);
  d->OnTimerTick(12);
  ASSERT_TRUE(WaitFor([&] { return d->searches == 2; }, 10000));
  QCoreApplication::processEvents();
  // The script left the manager's four original modules and 0x13 alone, so the list is empty
  // because the search failed, not because there was nothing to show.
  EXPECT_EQ(d->targetList()->topLevelItemCount(), 0);
  EXPECT_FALSE(d->isInfoAvailable());
  EXPECT_FALSE(Control<QPushButton>(*d, IDC_MAIN_DISTRIBUTE)->isEnabled());
  EXPECT_NE(Boxes().find("アップデート情報がダウンロードできません。"), std::string::npos) << Boxes();
}

TEST_F(MainDialogTest, CellTooltipsOnlyForTextThatDoesNotFit) {
  auto d = Open();
  // Makes the name column too narrow for its text, while the date still fits.
  d->resize(420, 480);
  QCoreApplication::processEvents();
  CKOVAManagerListCtrl* list = d->moduleList();
  // (text, column) under the mouse: the full text, or no tooltip.
  const int row = 0;  // "TAVRIN Pro 修正プログラム 2", wider than the narrow name column
  const struct {
    int column;
    bool tip;
  } cases[] = {{0, true}, {1, false}};
  for (const auto& c : cases) {
    QToolTip::hideText();
    // Qt may keep a tip visible for a moment after hideText, and the tip of one case would then be
    // counted for the next.
    ASSERT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }, 5000));
    // visualRect gives viewport coordinates, which is why the event below goes to the viewport and
    // not to the list itself.
    const QRect cell = list->visualRect(list->model()->index(row, c.column));
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::isVisible(), c.tip) << c.column;
    if (c.tip) {
      EXPECT_EQ(QToolTip::text(), list->topLevelItem(row)->text(c.column));
    }
  }
  QToolTip::hideText();
}

TEST_F(MainDialogTest, DetailsOfTheFocusedTarget) {
  Target(L"tavrinpro");
  auto d = Open();
  auto* description = Control<QLabel>(*d, IDC_MAIN_DESCRIPTION);
  auto* details = Control<QPushButton>(*d, IDC_MAIN_DETAILS);
  auto* group = Control<QGroupBox>(*d, IDC_MAIN_ABOUT_GROUP);
  // The details follow the focused row; nothing is selected in this test.
  d->targetList()->setFocusedIndex(1);  // 0x11
  EXPECT_EQ(d->currentDescription(), L"TAVRIN Pro の印刷で文字が欠ける問題を修正します。");
  // Only the date part of "2024.03.01 10:00" is shown.
  EXPECT_EQ(Control<QLabel>(*d, IDC_MAIN_DATE)->text(), "2024.03.01");
  // 1048575 bytes are one short of 1024 KB and are cut down to whole kilobytes.
  EXPECT_EQ(Control<QLabel>(*d, IDC_MAIN_SIZE)->text(), "1,023 KB");
  EXPECT_TRUE(group->isEnabled());
  EXPECT_TRUE(details->isEnabled());
  details->click();
  // The address is the info text of the focused module, passed on unchanged.
  EXPECT_EQ(d->opened, (std::vector<std::wstring>{L"http://support.example/pro1"}));
  // A narrow label shows the start with an ellipsis and the full text as tooltip.
  d->resize(420, 480);
  QCoreApplication::processEvents();
  EXPECT_FALSE(d->descriptionFitsLabel());
  EXPECT_TRUE(description->text().endsWith(QChar(0x2026))) << description->text().toStdString();
  d->targetList()->setFocusedIndex(0);  // 0x12: no address
  EXPECT_FALSE(details->isEnabled());
  // -1 takes the focus away, and the texts must be emptied rather than keep those of 0x12.
  d->targetList()->setFocusedIndex(-1);
  EXPECT_EQ(description->text(), "");
  EXPECT_EQ(Control<QLabel>(*d, IDC_MAIN_SIZE)->text(), "");
  EXPECT_FALSE(group->isEnabled());
}

TEST_F(MainDialogTest, DistributionNeedsFoldersAndGetsCopiesOfTheTargetsInListOrder) {
  Target(L"tavrinpro");
  auto d = Open();
  auto* distribute = Control<QPushButton>(*d, IDC_MAIN_DISTRIBUTE);
  distribute->click();
  EXPECT_TRUE(d->distributed.empty());
  // The log writes a line break inside a message as a backslash and an n, so the expected text
  // does the same.
  EXPECT_NE(Boxes().find("style=0x40 caption=TAVRIN オンラインアップデート for Norrel 管理ツール "
                         "text=配信先のディレクトリが設定されていません。\\nオプションより"),
            std::string::npos)
      << Boxes();
  // The method dialog needs folders too.
  Trigger(d->optionsMenu(), ID_OPTIONS_METHOD);
  EXPECT_EQ(d->methodDialogs, 0);

  const fs::path folder = root_.path() / "share";
  fs::create_directories(folder);
  // The dialog is already open when the folders are stored. It accepts them on the next command,
  // so it must look them up each time and not only on opening.
  SetFolders({folder.wstring()});
  Trigger(d->optionsMenu(), ID_OPTIONS_METHOD);
  EXPECT_EQ(d->methodDialogs, 1);
  // Marks the modules as delivered in the way a successful run would.
  d->distribute = [](std::vector<CUpdateInfoElement>& modules) {
    for (const auto& m : modules) m.MarkDelivered();
  };
  ASSERT_TRUE(d->targetList()->hasBadge(0));
  distribute->click();
  ASSERT_EQ(d->distributed.size(), 1u);
  // This is the order of the list, newest first. The manager holds the two the other way round,
  // 0x11 before 0x12.
  EXPECT_EQ(d->distributed[0], (std::vector<std::uint64_t>{0x12, 0x11}));
  EXPECT_EQ(d->distributedFolders, (std::vector<std::wstring>{folder.wstring()}));
  EXPECT_FALSE(d->readyDuringDialog);
  EXPECT_TRUE(d->isReady() && d->isNotDistributing());
  // Refilled after the run: the badges are gone.
  EXPECT_FALSE(d->targetList()->hasBadge(0));
  // The script marked copies, yet the list's own elements show the delivery, so the mark is not
  // kept in the copy alone.
  EXPECT_FALSE(d->targetList()->hasBadge(1));
  // The method was written back: 0 (the folders) when it was missing.
  CCommonSettingsManager settings;
  std::wstring file;
  // The file is read as text instead of through the settings class, so a default supplied on
  // reading cannot hide a value that was never written.
  settings.GetSettingsFilePath(file);
  QFile written(QString::fromStdWString(file));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << platform::ToUtf8(file);
  const std::string text = written.readAll().toStdString();
  EXPECT_NE(text.find("DistributionMethod=0"), std::string::npos) << text;
  EXPECT_EQ(text.find("DistributionMethod=1"), std::string::npos) << text;
}

// A halt (veskactl halt) refuses the run with its message; resume lifts it.
TEST_F(MainDialogTest, AHaltRefusesTheDistributionWithItsMessage) {
  Target(L"tavrinpro");
  const fs::path folder = root_.path() / "share";
  fs::create_directories(folder);
  SetFolders({folder.wstring()});
  CDeliveryRings rings;
  // The halt is set before the dialog opens, and targets and folders are in place, so nothing else
  // can be the cause of the refusal.
  ASSERT_TRUE(rings.SetHalted(true, 1));
  auto d = Open();
  auto* distribute = Control<QPushButton>(*d, IDC_MAIN_DISTRIBUTE);
  distribute->click();
  EXPECT_TRUE(d->distributed.empty());
  EXPECT_NE(Boxes().find("style=0x40 caption=TAVRIN オンラインアップデート for Norrel 管理ツール "
                         "text=配信は停止されています。\\n停止を解除してから、もう一度実行してください。"),
            std::string::npos)
      << Boxes();
  // The halt is lifted while the same dialog stays open, and the next click goes through: the
  // state is checked at each start.
  ASSERT_TRUE(rings.SetHalted(false, 2));
  distribute->click();
  EXPECT_EQ(d->distributed.size(), 1u);
}

TEST_F(MainDialogTest, NewFoldersForgetTheDeliveries) {
  Target(L"tavrinpro");
  // Elements 0 and 1 are the two tavrinpro modules, which are all the targets of this test.
  for (std::size_t i = 0; i < 2; ++i) manager_.GetAt(i).MarkDelivered();
  auto d = Open();
  ASSERT_FALSE(d->targetList()->hasBadge(0));
  Trigger(d->optionsMenu(), ID_OPTIONS_TARGET_DIR);  // unchanged
  // Opening the folder dialog is not enough to forget the deliveries; it has to report a change.
  EXPECT_FALSE(d->targetList()->hasBadge(0));
  d->folderChange = 1;
  Trigger(d->optionsMenu(), ID_OPTIONS_TARGET_DIR);
  // Both commands reached the dialog, so the badges that stayed away the first time did so because
  // of its answer.
  EXPECT_EQ(d->folderDialogs, 2);
  EXPECT_TRUE(d->targetList()->hasBadge(0));
  EXPECT_TRUE(d->targetList()->hasBadge(1));
}

TEST_F(MainDialogTest, PrivacyEntryFollowsTheStoredAccount) {
  // A local that the application only points to. It is destroyed when the test body ends, before
  // app_, so the pointer is taken back on the last line.
  CKOVAManagerProxyAuthManager account;
  app_.SetProxyAuthManager(&account);
  CProxyAuthManager* proxy = &account;
  proxy->ClearAccount();
  auto d = Open();
  QAction* erase = d->systemMenu()->findChild<QAction*>(QString::number(IDM_CLEAR_PRIVACY));
  ASSERT_NE(erase, nullptr);
  EXPECT_FALSE(erase->isEnabled());
  d->EndDialog(IDCANCEL);

  proxy->SetUserName(L"alice");
  proxy->SetPassword(L"secret");
  proxy->SetRememberPassword(1);
  // Saved before the next dialog opens, which must then offer the entry from the start.
  ASSERT_EQ(proxy->Save(), 0);
  auto withAccount = Open();
  // Looked up again, because the action found before belongs to the first dialog's menu.
  erase = withAccount->systemMenu()->findChild<QAction*>(QString::number(IDM_CLEAR_PRIVACY));
  EXPECT_TRUE(erase->isEnabled());
  erase->trigger();
  // The entry switches itself off once it has erased the account, without the dialog being
  // reopened.
  EXPECT_FALSE(erase->isEnabled());
  EXPECT_EQ(proxy->HasAccount(), 0);
  EXPECT_NE(Boxes().find("text=プライバシー情報を消去しました。"), std::string::npos) << Boxes();

  // "プロキシ設定(&P)": an account entered there enables the entry again.
  withAccount->proxyAnswer = [proxy] {
    proxy->SetUserName(L"bob");
    proxy->SetPassword(L"other");
  };
  Trigger(withAccount->optionsMenu(), ID_OPTIONS_PROXY);
  EXPECT_FALSE(withAccount->readyDuringDialog);
  EXPECT_TRUE(withAccount->isReady());
  EXPECT_TRUE(erase->isEnabled());

  Trigger(withAccount->systemMenu(), IDM_ABOUTBOX);
  EXPECT_EQ(withAccount->aboutDialogs, 1);
  EXPECT_FALSE(withAccount->readyDuringDialog);
  EXPECT_TRUE(withAccount->isReady());
  withAccount->EndDialog(IDCANCEL);
  // Must come before account goes out of scope, or the application would keep a pointer to a
  // destroyed object.
  app_.SetProxyAuthManager(nullptr);
}

// The dialog as the administrator sees it with a target focused (and as
// its screenshot for the manual shows it): the lists' rows, the focused
// target's details, the module chosen on the right.
TEST_F(MainDialogTest, ShowsTheListsAndTheFocusedTargetsDetails) {
  Target(L"tavrinpro");
  manager_.GetAt(0).MarkDelivered();
  auto d = Open();
  // Selection and focus are set separately, both to 0x11: the mark in the row comes from the one,
  // the details from the other.
  SelectIds(d->targetList(), {0x11});
  d->targetList()->setFocusedIndex(1);
  SelectIds(d->moduleList(), {0x21});
  QCoreApplication::processEvents();
  // Writes each row as name, date and selection mark, so one comparison covers content, order and
  // selection.
  auto rows = [](const QTreeWidget* list) {
    std::vector<std::wstring> out;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
      out.push_back(list->topLevelItem(r)->text(0).toStdWString() + L" | " +
                    list->topLevelItem(r)->text(1).toStdWString() +
                    (list->topLevelItem(r)->isSelected() ? L" [selected]" : L""));
    return out;
  };
  EXPECT_EQ(rows(d->targetList()), (std::vector<std::wstring>{L"TAVRIN Pro 修正プログラム 2 | 2024.05.10",
                                                                L"TAVRIN Pro 修正プログラム 1 | 2024.03.01 [selected]"}));
  EXPECT_EQ(rows(d->moduleList()), (std::vector<std::wstring>{L"TAVRIN Lite 修正プログラム | 2024.04.02 [selected]",
                                                                L"共通コンポーネント更新 | 2024.02.20"}));
  auto* description = Control<QLabel>(*d, IDC_MAIN_DESCRIPTION);
  ASSERT_TRUE(description->isVisible());
  // The focused target's description, whole or cut short with an ellipsis
  // where the label is too narrow.
  const std::wstring full = L"TAVRIN Pro の印刷で文字が欠ける問題を修正します。";
  std::wstring shown = description->text().toStdWString();
  // Drops the ellipsis, so that what is left can be compared with the beginning of the full text.
  if (!shown.empty() && shown.back() == L'\u2026') shown.pop_back();
  // An empty text would count as a beginning of any description, so at least ten characters must
  // be visible.
  EXPECT_GE(shown.size(), 10u) << description->text().toStdString();
  // rfind with position 0 matches only at the start, so the label must show the description from
  // its first character.
  EXPECT_EQ(full.rfind(shown, 0), 0u) << description->text().toStdString();
  EXPECT_EQ(Control<QLabel>(*d, IDC_MAIN_DATE)->text(), "2024.03.01");
  EXPECT_EQ(Control<QLabel>(*d, IDC_MAIN_SIZE)->text(), "1,023 KB");
  EXPECT_TRUE(Control<QPushButton>(*d, IDC_MAIN_DETAILS)->isEnabled());
  // The picture is for people to look at: whether it could be saved is not checked and cannot fail
  // the test.
  d->grab().save(QString::fromStdString((veska_test::ScreenshotDir() / "main_dialog.png").string()));
}

}  // namespace
