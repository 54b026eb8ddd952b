// Widgets and window logic in one process on the offscreen platform: string
// table, helpers, message box, about box, search dialog, tray window (with
// the recording tray host: no notification area exists here) and main window.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/base/settings.h"
#include "common/window_class_request.h"
#include "manager/app/kova_manager_command_line_info.h"
#include "manager/app/run_status_store.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/schedule_manager.h"
#include "manager/app/sort_string_array.h"
#include "manager/app/ui/kova_manager_main_window.h"
#include "manager/app/ui/kova_manager_tasktray_icon_window.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/about_dialog.h"
#include "manager/res/ui/row_image.h"
#include "manager/res/ui/show_message_box.h"
#include "manager/search/ui/search_app_update_info_dialog.h"
#include "support/screenshots.h"
#include "ui_test_support.h"

using namespace veska_ui_test;

namespace {

std::filesystem::path ScreenshotDir() { return veska_test::ScreenshotDir(); }

// Reads in binary mode, so bytes such as \r\n arrive unchanged. A missing file gives an empty
// string instead of an error, so a later find() for expected text simply fails the check.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(StringTable, TextsOfTheIdsInUse) {
  struct Case {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {102, L"他のユーザーが使用中のため、起動できません。"},
      {103, L"インターネットに接続できません。"},
      {104, L"アップデート情報がダウンロードできません。"},
      {108, L"バージョン：%s%s"},
      {118, L"TAVRIN オンラインアップデート for Norrel 管理ツール"},
      {133, L"TAVRINオンラインアップデート for Norrel 管理ツールのアップデートに失敗しました。"},
      {136, L"TAVRIN オンラインアップデート for Norrel 管理ツール"},
      {140, L"・TAVRINオンラインアップデート for Norrel 管理ツールのアップデートモジュールがあります。"},
      {141, L"・新しいアップデートモジュールが%d件あります。"},
      {142, L"こちらをクリックし、内容を確認してください。"},
      {143, L"アップデート情報をチェック中です。もうしばらくしてから実行してください。"},
      {144, L"アップデート情報をチェック中です。"},
  };
  // The streamed id names the row that failed, since the line number is the same for all rows.
  for (const auto& c : cases) {
    EXPECT_EQ(res::LoadString(c.id), c.text) << c.id;
    EXPECT_TRUE(res::HasString(c.id));
  }
  // LoadString answers an unknown id with an empty text, not an error; HasString is what tells
  // whether an id exists.
  EXPECT_EQ(res::LoadString(99999), L"");
  EXPECT_FALSE(res::HasString(100));  // a template id, not a string
}

// A switch may carry one leading slash or dash, and the rest must equal the word without regard to
// case. "//QUIT" fails because just one prefix character is taken off, "QUITX" because a matching
// beginning is not enough. Both switches may be given together, and other arguments are ignored.
TEST(CommandLine, SwitchesMatchWholeWordsInAnyCase) {
  struct Case {
    std::vector<std::wstring> args;
    BOOL residing, quit;
  } cases[] = {
      {{}, FALSE, FALSE},
      {{L"/quit"}, FALSE, TRUE},
      {{L"QUIT"}, FALSE, TRUE},
      {{L"-Quit"}, FALSE, TRUE},
      {{L"RESIDING_ONLY"}, TRUE, FALSE},
      {{L"/residing_only"}, TRUE, FALSE},
      {{L"/RESIDING_ONLY", L"/QUIT"}, TRUE, TRUE},
      {{L"QUITX"}, FALSE, FALSE},
      {{L"/QUIT2", L"RESIDING"}, FALSE, FALSE},
      {{L"//QUIT"}, FALSE, FALSE},
      {{L"file.txt", L"/p"}, FALSE, FALSE},
  };
  for (const auto& c : cases) {
    // A new info per row, so a flag set by one row cannot leak into the next.
    CKOVAManagerCommandLineInfo info;
    ParseCommandLine(c.args, info);
    // The message prints the first argument; the empty() test is needed because the first row has
    // none to index.
    EXPECT_EQ(info.m_bResidingOnly, c.residing) << (c.args.empty() ? "" : platform::ToUtf8(c.args[0]));
    EXPECT_EQ(info.m_bQuit, c.quit) << (c.args.empty() ? "" : platform::ToUtf8(c.args[0]));
  }
}

TEST(SortStringArray, OrdinalUtf16Order) {
  // wchar_t holds 32 bits on Linux, so comparing the elements directly would put 0x1F600 after
  // 0xFF01. The order wanted here is that of the UTF-16 units, where its first unit 0xD83D comes
  // before 0xFF01. The two equal "a" entries must both survive the sort.
  std::vector<std::wstring> names = {L"b", L"B", L"a", L"ａ", L"A", L"", L"\U0001F600", L"\uFF01", L"ab", L"a"};
  SortStringArray(names);
  // Upper case before lower case; a character outside the basic plane sorts
  // by its surrogate (0xD83D) before U+FF01 and U+FF41.
  std::vector<std::wstring> expected = {L"", L"A", L"B", L"a", L"a", L"ab", L"b", L"\U0001F600", L"\uFF01", L"ａ"};
  EXPECT_EQ(names, expected);
  std::vector<std::wstring> empty;
  SortStringArray(empty);
  EXPECT_TRUE(empty.empty());
}

// The offset is the top line of the bitmap within the row. For row 20 and bitmap 16 centring would
// give (20 - 16) / 2 = 2, but 3 is expected, while the taller row 21 gives 2 again. A bitmap
// higher than its row may get a negative offset: 16 and 19 give -1.
TEST(RowImage, OffsetFollowsTheFormulaNotTheCentre) {
  struct Case {
    int row, bitmap, offset;
  } cases[] = {{16, 16, 0}, {20, 16, 3}, {21, 16, 2}, {17, 16, 0}, {18, 16, 2}, {16, 17, 0}, {16, 19, -1}};
  for (const auto& c : cases) EXPECT_EQ(RowImageOffset(c.row, c.bitmap), c.offset) << c.row << "/" << c.bitmap;

  // A QPixmap needs the application object to exist first.
  App();
  QPixmap bitmap(4, 16);
  bitmap.fill(Qt::blue);
  QPixmap row;
  ASSERT_TRUE(CreateRowImage(row, 10, 20, bitmap));
  const QImage image = row.toImage();
  EXPECT_EQ(image.size(), QSize(10, 20));
  EXPECT_EQ(image.pixelColor(0, 2), QColor(255, 0, 255));
  EXPECT_EQ(image.pixelColor(0, 3), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(3, 18), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(0, 19), QColor(255, 0, 255));
  EXPECT_EQ(image.pixelColor(4, 10), QColor(255, 0, 255));
  // A row without width is refused by the return value.
  EXPECT_FALSE(CreateRowImage(row, 0, 20, bitmap));
}

// With the log variable set, the call writes a line to the file and returns an answer by itself,
// so no modal box blocks the test.
TEST(MessageBox, RecordedWithCaption118WhenTheTestSwitchIsOn) {
  veska_test::TestRoot root;
  App();
  const auto log = root.path() / "boxes.log";
  ::setenv("VESKA_MESSAGEBOX_LOG", log.c_str(), 1);
  // The typed null chooses the form that takes a widget; the next call uses the form that takes a
  // window handle. The answer follows the buttons: IDOK for a box with just OK, IDYES for
  // MB_YESNO.
  EXPECT_EQ(ShowMessageBox(IDS_SEARCHING_TRY_LATER, static_cast<QWidget*>(nullptr), MB_ICONINFORMATION), IDOK);
  EXPECT_EQ(ShowMessageBox(IDS_SEARCHING_TRY_LATER, HWND(0), MB_YESNO), IDYES);
  ::unsetenv("VESKA_MESSAGEBOX_LOG");
  const std::string text = ReadText(log);
  // This is the line of the first call: 0x40 is the value of MB_ICONINFORMATION.
  EXPECT_NE(text.find("style=0x40 caption=TAVRIN オンラインアップデート for Norrel 管理ツール "
                      "text=アップデート情報をチェック中です。もうしばらくしてから実行してください。"),
            std::string::npos)
      << text;
}

TEST(AboutDialog, ShowsTheProgramVersionInControl1020) {
  App();
  CAboutDialog dialog;
  dialog.show();
  // The cast gives null both when the control is missing and when it is no label, so the assertion
  // below covers both before the pointer is used.
  auto* version = qobject_cast<QLabel*>(dialog.GetDlgItem(1020));
  ASSERT_NE(version, nullptr);
  // Built from the version macros of the build, so a new version number needs no change here.
  const std::wstring expected = platform::Format(L"バージョン：%d.%d.%d.%d", VESKA_VERSION_MAJOR, VESKA_VERSION_MINOR,
                                                 VESKA_VERSION_PATCH, VESKA_VERSION_TWEAK);
  EXPECT_EQ(version->text().toStdWString(), expected);
  EXPECT_EQ(dialog.windowTitle().toStdWString(), L"バージョン情報 - TAVRINオンラインアップデート for Norrel 管理ツール");
  ASSERT_NE(dialog.GetDlgItem(IDOK), nullptr);
  // grab() paints the dialog into a pixmap. save() returns false when the picture cannot be
  // written, so an unwritable directory fails the test too.
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString((ScreenshotDir() / "about_dialog.png").string())));
  // OK ends the dialog with IDOK.
  int result = -1;
  // The lambda runs inside click(), because sender and receiver share this thread; result is
  // therefore set when click() returns. The starting value -1 shows that finished was really
  // emitted.
  QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
  qobject_cast<QAbstractButton*>(dialog.GetDlgItem(IDOK))->click();
  EXPECT_EQ(result, IDOK);
}

// The bar shows processed / total as a rounded percentage: 1 of 3 is 33 and 2 of 3 is 67, not 66.
// A total of 0 must give 0 without dividing, and 5 of 2 stops at 100.
TEST(SearchDialog, ProgressFollowsTheThreadsMessages) {
  veska_test::TestRoot root;
  App();
  CSearchAppUpdateInfoDialog dialog;
  dialog.show();
  auto* progress = qobject_cast<QProgressBar*>(dialog.GetDlgItem(1010));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->maximum(), 100);
  struct Case {
    WPARAM total;
    LPARAM processed;
    int position;
  } cases[] = {{3, 0, 0}, {3, 1, 33}, {3, 2, 67}, {0, 0, 0}, {2, 5, 100}, {1, 1, 100}};
  for (const auto& c : cases) {
    // PostMessageW only queues the message; sendPostedEvents delivers it here without an event
    // loop, so the value can be read on the next line.
    PostMessageW(dialog.GetSafeHwnd(), WM_KOVAMANAGER_SEARCHPROGRESS, c.total, c.processed);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(progress->value(), c.position) << c.total << "/" << c.processed;
  }
  // The last row left the bar at 100; 1 of 3 puts it back to 33, so that the picture shows a
  // search under way.
  PostMessageW(dialog.GetSafeHwnd(), WM_KOVAMANAGER_SEARCHPROGRESS, 3, 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(dialog.grab().save(QString::fromStdString((ScreenshotDir() / "search_dialog.png").string())));
  // Turns a search error into a string id: 0 means no message, 3 gives text 103 (no internet
  // connection), and the other two codes tried here give text 104 (download failed).
  EXPECT_EQ(CSearchAppUpdateInfoDialog::resultMessageIdOf(0), 0u);
  EXPECT_EQ(CSearchAppUpdateInfoDialog::resultMessageIdOf(3), 103u);
  EXPECT_EQ(CSearchAppUpdateInfoDialog::resultMessageIdOf(35), 104u);
  EXPECT_EQ(CSearchAppUpdateInfoDialog::resultMessageIdOf(8), 104u);
}

// Cancelled before its search started (Escape during a running search is in
// ui_search_dialog_test.cpp).
TEST(SearchDialog, CancelBeforeTheSearchStartsGivesNoMessage) {
  veska_test::TestRoot root;
  App();
  CSearchAppUpdateInfoDialog dialog;
  int result = -1;
  QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
  dialog.show();
  dialog.EndDialog(0);  // nothing yet
  // Shown again, so that the reject below acts on an open dialog after the earlier EndDialog.
  dialog.show();
  // Calls the slot by name, through the meta-object. On the same thread this is a direct call, so
  // result already holds the outcome on the next line.
  QMetaObject::invokeMethod(&dialog, "reject");
  EXPECT_EQ(result, IDCANCEL);
  // Cancelling is the user's own choice, so there is no text to show afterwards.
  EXPECT_EQ(dialog.getResultMessageId(), 0u);
}

// ---------------------------------------------------------------------------
// Tray window.

class TrayWindowTest : public ::testing::Test {
 protected:
  // The window takes ownership of the host; host_ keeps a plain pointer, taken before the move,
  // through which the tests read what the window showed. It is valid only while that window object
  // lives.
  void SetUp() override {
    App();
    auto host = std::make_unique<CRecordingTrayIconHost>();
    host_ = host.get();
    tray_ = std::make_unique<CKOVAManagerTasktrayIconWindow>(std::move(host));
  }
  // Members are destroyed in reverse order, so tray_ goes first, while the main window, the
  // application object and the test root it works with still exist. Keep tray_ last.
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  RecordingWindow main_;
  CRecordingTrayIconHost* host_ = nullptr;
  std::unique_ptr<CKOVAManagerTasktrayIconWindow> tray_;
};

TEST_F(TrayWindowTest, TipAndBalloonForThreeNewModules) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  EXPECT_TRUE(host_->added());
  EXPECT_EQ(host_->tip().toStdWString(), L"TAVRIN オンラインアップデート for Norrel 管理ツール");
  // The argument selects the second line of the tip: 1 for a search in progress, 2 for the result
  // of the last one. The first line is always the title in the cases below.
  tray_->updateTip(1);
  EXPECT_EQ(host_->tip().toStdWString(),
            L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\nアップデート情報をチェック中です。");
  tray_->setUpdateModuleCount(3);
  // The result line is made from the count set just before: the %d of text 141 becomes 3.
  tray_->updateTip(2);
  EXPECT_EQ(host_->tip().toStdWString(),
            L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\n・新しいアップデートモジュールが3件あります。");
  tray_->setDisplayFlag(TRUE);
  tray_->showUpdateBalloonNow();
  EXPECT_EQ(host_->balloonCount(), 1);
  EXPECT_EQ(host_->balloonTitle().toStdWString(), L"TAVRIN オンラインアップデート for Norrel 管理ツール");
  EXPECT_EQ(host_->balloonText().toStdWString(),
            L"・新しいアップデートモジュールが3件あります。\r\n\r\nこちらをクリックし、内容を確認してください。");
  // The next balloon is BaloonForUpdateInterval (6 hours) later.
  const std::int64_t next = CDisplayBaloonScheduleManager().GetTime();
  // 6 * 3600 = 21600 seconds. The margin of 5 covers the time that passes between showing the
  // balloon and reading the clock here.
  EXPECT_NEAR(static_cast<double>(next - std::time(nullptr)), 21600.0, 5.0);
}

// A supply that turns stale is told once in a balloon and in the tip until a
// success makes it fresh again; looking again without a change shows nothing.
TEST_F(TrayWindowTest, AStaleSupplyIsToldOnceAndInTheTipUntilResolved) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // The record of a success four days ago (4 * 86400 = 345600 seconds) must be stored before
  // Create, because Create itself looks at it: the balloon is expected without any further call.
  ASSERT_EQ(platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, L"LastSearchSuccess",
                                     CRunStatusStore::FormatRecord(0, now - 4 * 86400)),
            ERROR_SUCCESS);
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  const std::wstring title = L"TAVRIN オンラインアップデート for Norrel 管理ツール";
  EXPECT_EQ(host_->balloonCount(), 1);
  EXPECT_EQ(host_->balloonText().toStdWString(),
            L"・配信先のアップデートモジュールが長い間更新されていません。\r\n\r\nこちらをクリックし、内容を確認してください。");
  EXPECT_EQ(host_->tip().toStdWString(), title + L"\r\n配信先のアップデートモジュールが古くなっています。");
  // Looking again must not repeat the balloon, and updateTip(0), which adds no line of its own,
  // must not drop the warning from the tip.
  tray_->checkHealth();
  tray_->updateTip(0);
  EXPECT_EQ(host_->balloonCount(), 1);
  EXPECT_EQ(host_->tip().toStdWString(), title + L"\r\n配信先のアップデートモジュールが古くなっています。");
  // A second tool window (the tool started again) does not tell it again.
  auto again = std::make_unique<CRecordingTrayIconHost>();
  CRecordingTrayIconHost* againHost = again.get();
  CKOVAManagerTasktrayIconWindow second(std::move(again));
  // The first window goes before the second is created. The second has a new object and a new
  // host, so that the warning was already told has to be remembered outside the window.
  tray_->DestroyWindow();
  ASSERT_TRUE(second.Create(main_.hwnd));
  EXPECT_EQ(againHost->balloonCount(), 0);

  // Code 0 records a success with the current time. The next health check then takes the warning
  // out of the tip, and the recovery itself causes no balloon.
  CRunStatusStore().RecordSearch(0);
  second.checkHealth();
  EXPECT_EQ(againHost->tip().toStdWString(), title);
  EXPECT_EQ(againHost->balloonCount(), 0);
}

// A halt set by any administrator shows in the tip and once in a balloon;
// resume takes it out of the tip.
TEST_F(TrayWindowTest, AHaltShowsInTheTipAndOnceInABalloon) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  // Without a halt the check is silent; this gives the count of 0 from which the single balloon
  // below is measured.
  tray_->checkHalt();
  EXPECT_EQ(host_->balloonCount(), 0);
  // This object is not connected to the tray window. The tray learns of the halt from the stored
  // state when checkHalt runs, just as if someone else had set it.
  CDeliveryRings rings;
  ASSERT_TRUE(rings.SetHalted(true, 1));
  tray_->checkHalt();
  EXPECT_EQ(host_->tip().toStdWString(),
            L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\n配信は停止されています。");
  EXPECT_EQ(host_->balloonCount(), 1);
  EXPECT_EQ(host_->balloonText().toStdWString(), L"配信は停止されています。\n停止を解除してから、もう一度実行してください。");
  // The halt was already announced, so the count stays at 1. The tip then has three lines in fixed
  // order: title, halt, search state.
  tray_->checkHalt();
  tray_->updateTip(1);
  EXPECT_EQ(host_->balloonCount(), 1);
  EXPECT_EQ(host_->tip().toStdWString(), L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\n配信は停止されています。"
                                         L"\r\nアップデート情報をチェック中です。");
  ASSERT_TRUE(rings.SetHalted(false, 2));
  tray_->checkHalt();
  // Just the halt line goes. The search line set by updateTip(1) is still there, so the tray must
  // keep the two apart and rebuild the tip from both.
  EXPECT_EQ(host_->tip().toStdWString(),
            L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\nアップデート情報をチェック中です。");
  EXPECT_EQ(host_->balloonCount(), 1);
}

// The program's own update comes first, then the module count, then an empty line and the request
// to click. The text is built into the out parameter without showing a balloon.
TEST_F(TrayWindowTest, SelfUpdateAndModulesBothAnnounced) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  tray_->setSelfUpdateAvailable(TRUE);
  tray_->setUpdateModuleCount(2);
  std::wstring text;
  tray_->buildBalloonText(text);
  EXPECT_EQ(text,
            L"・TAVRINオンラインアップデート for Norrel 管理ツールのアップデートモジュールがあります。\r\n"
            L"・新しいアップデートモジュールが2件あります。\r\n\r\nこちらをクリックし、内容を確認してください。");
}

TEST_F(TrayWindowTest, NothingNewShowsNoBalloonButTheScheduleMovesOn) {
  // Replaces the default of 6 hours by 100 seconds, so that the time checked at the end shows the
  // stored value was used.
  WriteRegistryDword(kBaloonKey, 100, kBaloonForUpdateIntervalValue);
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  tray_->setDisplayFlag(TRUE);
  // With a count of 0 the result line is left out and the tip is the bare title.
  tray_->updateTip(2);
  EXPECT_EQ(host_->tip().toStdWString(), L"TAVRIN オンラインアップデート for Norrel 管理ツール");
  // Nothing to tell, so no balloon; the schedule still moves on by the interval, otherwise the
  // timer would find it due again at once.
  tray_->showUpdateBalloonNow();
  EXPECT_EQ(host_->balloonCount(), 0);
  EXPECT_NEAR(static_cast<double>(CDisplayBaloonScheduleManager().GetTime() - std::time(nullptr)), 100.0, 5.0);
}

TEST_F(TrayWindowTest, ScheduledBalloonRespectsScheduleAndDisplayFlag) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  tray_->setUpdateModuleCount(1);
  tray_->setDisplayFlag(TRUE);
  // No schedule stored: the timer shows nothing.
  tray_->displayUpdateInfoOnBaloon(TRUE);
  EXPECT_EQ(host_->balloonCount(), 0);
  // The log line shows that the call came to a decision and did not merely do nothing.
  EXPECT_NE(app_.LogText().find("Not Display Baloon."), std::string::npos);
  // Due, but the main dialog is open: not shown, the schedule moves on.
  std::int64_t past = std::time(nullptr) - 10;
  // Ten seconds ago means due; the call below must then be stopped by the display flag alone.
  CDisplayBaloonScheduleManager().SetTime(&past);
  tray_->setDisplayFlag(FALSE);
  tray_->displayUpdateInfoOnBaloon(TRUE);
  EXPECT_EQ(host_->balloonCount(), 0);
  EXPECT_NE(app_.LogText().find("[displayUpdateInfoOnBaloon]Display flag is false."), std::string::npos);
  // The skipped balloon moved the time from the past into the future, so closing the dialog does
  // not release it at once.
  EXPECT_GT(CDisplayBaloonScheduleManager().GetTime(), std::time(nullptr));
  // Due and allowed.
  CDisplayBaloonScheduleManager().SetTime(&past);
  // The schedule had to be made due again above, because the skipped attempt had moved it on. Now
  // a count, a due time and the flag are all present, and the balloon appears.
  tray_->setDisplayFlag(TRUE);
  tray_->displayUpdateInfoOnBaloon(TRUE);
  EXPECT_EQ(host_->balloonCount(), 1);
}

TEST_F(TrayWindowTest, ClicksAndMenuReachTheMainWindow) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  // Five host events go in and three requests to show the main dialog must come out; the other two
  // are ignored.
  for (int ev : {0x0201, 0x0203, 0x0405, 0x0200, 0x0202}) host_->Click(ev);
  ASSERT_TRUE(WaitFor([&] { return main_.Count(WM_KOVAMANAGER_SHOWMAINDIALOG) >= 3; }));
  // WaitFor stops as soon as three have arrived. One more round of events lets a surplus fourth
  // arrive before the exact count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(main_.Count(WM_KOVAMANAGER_SHOWMAINDIALOG), 3);

  // A right click is the host's: it shows the menu it was given.
  host_->Click(0x0204);
  // The window only hands its menu to the host and does not open it itself, hence the check that
  // it is not visible.
  QMenu* menu = tray_->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(host_->contextMenu(), menu);
  EXPECT_FALSE(menu->isVisible());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text().toStdWString(), L"メイン画面を開く...(&M)");
  EXPECT_EQ(menu->actions()[1]->text().toStdWString(), L"終了(&X)");
  // The first entry asks for the main dialog, which makes 3 + 1 = 4 requests in total. The second
  // posts WM_CLOSE to the main window, not to the tray window.
  menu->actions()[0]->trigger();
  menu->actions()[1]->trigger();
  ASSERT_TRUE(WaitFor([&] { return main_.Count(WM_CLOSE) == 1; }));
  EXPECT_EQ(main_.Count(WM_KOVAMANAGER_SHOWMAINDIALOG), 4);
}

// Unlike a time-out, this error is final: one add is tried, no retry follows, and the tray window
// is gone. Create still returns true, so that the program can run on without an icon.
TEST_F(TrayWindowTest, NoTrayHostClosesTheTrayWindowOnly) {
  host_->FailNextAdds(ERROR_NO_TRAY_HOST, 1);
  EXPECT_TRUE(tray_->Create(main_.hwnd));
  EXPECT_FALSE(host_->added());
  EXPECT_EQ(tray_->GetSafeHwnd(), HWND(0));
  EXPECT_EQ(host_->addCount(), 1);
  // Later calls do nothing harmful.
  tray_->updateTip(2);
  tray_->showUpdateBalloonNow();
  EXPECT_EQ(host_->balloonCount(), 0);
}

// A host that is not there yet (the tray starts after this program at
// login) or does not answer: Create returns at once with the window alive,
// and the icon is added with the tip of that moment once a host answers a
// retry or announces itself; no add is tried after that.
TEST_F(TrayWindowTest, BusyTrayHostIsRetriedUntilItAnswers) {
  struct Case {
    const char* name;
    int failures;       // adds that time out before the host answers
    bool hostAnnounces; // the host starts (TaskbarCreated) instead
  } cases[] = {
      {"answers the second retry", 3, false},
      {"starts later and announces itself", 1000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already run SetUp once; calling it again gives each row a new host and
    // window, so counts start from zero.
    SetUp();
    // The second row fails so many adds that no retry can succeed within the wait; only the host's
    // announcement can bring the icon.
    host_->FailNextAdds(ERROR_TIMEOUT, c.failures);
    ASSERT_TRUE(tray_->Create(main_.hwnd));
    EXPECT_NE(tray_->GetSafeHwnd(), HWND(0));
    EXPECT_FALSE(tray_->IsIconShown());
    EXPECT_EQ(host_->addCount(), 1);  // no waiting inside Create
    // The icon does not exist yet, so this text has to be remembered by the window. It is checked
    // below once the icon is there.
    tray_->updateTip(1);              // a search starts meanwhile
    if (c.hostAnnounces) {
      QCoreApplication::processEvents();
      EXPECT_FALSE(host_->added());
      host_->Restart();
    }
    ASSERT_TRUE(WaitFor([&] { return host_->added(); }, 20000));
    EXPECT_TRUE(tray_->IsIconShown());
    EXPECT_EQ(host_->tip().toStdWString(),
              L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\nアップデート情報をチェック中です。");
    const int adds = host_->addCount();
    // Long enough for a retry timer left running to show itself as a further add.
    QThread::msleep(1500);
    QCoreApplication::processEvents();
    EXPECT_EQ(host_->addCount(), adds);
    // 1460 is the value of ERROR_TIMEOUT, the error the host was told to give.
    EXPECT_NE(app_.LogText().find("[addIcon]The notification area is not ready. error is 1460"), std::string::npos);
  }
}

TEST_F(TrayWindowTest, IconComesBackWithTheCurrentTipAfterTheHostRestarts) {
  ASSERT_TRUE(tray_->Create(main_.hwnd));
  tray_->setUpdateModuleCount(5);
  tray_->updateTip(2);
  // The add happens inside Restart: no events are pumped before the checks. The count of 2 is the
  // add from Create plus this one.
  host_->Restart();
  EXPECT_TRUE(host_->added());
  EXPECT_EQ(host_->addCount(), 2);
  EXPECT_EQ(host_->tip().toStdWString(),
            L"TAVRIN オンラインアップデート for Norrel 管理ツール\r\n・新しいアップデートモジュールが5件あります。");
}

// Create fails for a null handle and also for a number under which no window is registered, so a
// handle has to be looked up and not just compared with 0.
TEST_F(TrayWindowTest, CreateNeedsALiveMainWindow) {
  EXPECT_FALSE(tray_->Create(0));
  EXPECT_FALSE(tray_->Create(HWND(123456789)));
}

// ---------------------------------------------------------------------------
// Main window logic (no gateway: the searches here never reach the network).

class MainWindowTest : public ::testing::Test {
 protected:
  // The host passes through the main window to its tray window, so host_ is valid as long as
  // window_ holds them. If Create fails here, the test body is not run.
  void SetUp() override {
    App();
    auto host = std::make_unique<CRecordingTrayIconHost>();
    host_ = host.get();
    window_ = std::make_unique<CKOVAManagerMainWindow>(std::move(host));
    ASSERT_TRUE(window_->Create());
  }
  // Reads the stored time anew at each call, so it sees what the window wrote. A negative result
  // means the check is overdue.
  std::int64_t SecondsToNextCheck() { return CCheckUpdateScheduleManager().GetTime() - std::time(nullptr); }
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  CRecordingTrayIconHost* host_ = nullptr;
  std::unique_ptr<CKOVAManagerMainWindow> window_;
};

TEST_F(MainWindowTest, FirstCheckIsScheduledAfterStartUpWhateverWasStored) {
  // The first check comes 180 seconds after start-up.
  EXPECT_NEAR(static_cast<double>(SecondsToNextCheck()), 180.0, 5.0);
  EXPECT_TRUE(host_->added());
  EXPECT_FALSE(window_->isPastEstimatedTime());
  std::int64_t past = std::time(nullptr) - 1;
  // One second in the past is enough to count as due.
  CCheckUpdateScheduleManager().SetTime(&past);
  EXPECT_TRUE(window_->isPastEstimatedTime());
  EXPECT_NE(app_.LogText().find("It should be check update modules."), std::string::npos);
}

TEST_F(MainWindowTest, LockedSessionPostponesTheCheckByTheRetryInterval) {
  PostMessageW(window_->GetSafeHwnd(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window_->isSessionConnected());
  // The check is given up but not left due: the next one is 86400 seconds, one day, away. This
  // differs from the main dialog case, where the time stays as it was.
  window_->processSearchUpdateInfo();
  EXPECT_FALSE(window_->isSearching());
  EXPECT_NEAR(static_cast<double>(SecondsToNextCheck()), 86400.0, 5.0);
  EXPECT_NE(app_.LogText().find("Session is disconnect. Process is skipped."), std::string::npos);
  // Show requests are ignored while locked.
  window_->processShowMainDialog();
  EXPECT_FALSE(window_->isMainDialogOpened());
  PostMessageW(window_->GetSafeHwnd(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window_->isSessionConnected());
}

TEST_F(MainWindowTest, CheckDuringTheMainDialogIsSkippedAndStaysDue) {
  // Sets only the flag; no dialog is opened.
  window_->setMainDialogOpened(TRUE);
  std::int64_t past = std::time(nullptr) - 1;
  CCheckUpdateScheduleManager().SetTime(&past);
  window_->processSearchUpdateInfo();
  EXPECT_FALSE(window_->isSearching());
  // Still negative: the stored time was not touched, so the check can run as soon as the dialog is
  // closed.
  EXPECT_LT(SecondsToNextCheck(), 0);
  EXPECT_NE(app_.LogText().find("Main Dialog is opened.Process is skipped."), std::string::npos);
}

TEST_F(MainWindowTest, ShowRequestWhileSearchingGivesMessage143Only) {
  const auto log = root_.path() / "boxes.log";
  ::setenv("VESKA_MESSAGEBOX_LOG", log.c_str(), 1);
  // The flag stands for a running search. The request must then end in the message box, recorded
  // in the log file, and leave the dialog closed.
  window_->setSearching(TRUE);
  window_->processShowMainDialog();
  ::unsetenv("VESKA_MESSAGEBOX_LOG");
  EXPECT_FALSE(window_->isMainDialogOpened());
  EXPECT_NE(ReadText(log).find("text=アップデート情報をチェック中です。もうしばらくしてから実行してください。"),
            std::string::npos);
}

TEST_F(MainWindowTest, FailedSearchResetsTheTrayAndRetriesLater) {
  // Gives the tray a count and a result line, so that the reset after the error can be seen.
  window_->trayWindow().setUpdateModuleCount(4);
  window_->trayWindow().updateTip(2);
  window_->setSearching(TRUE);
  // The error code travels in wParam and turns up in the log line checked below.
  PostMessageW(window_->GetSafeHwnd(), WM_KOVAMANAGER_POSTERROR, 7, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window_->isSearching());
  EXPECT_EQ(window_->trayWindow().getUpdateModuleCount(), 0);
  EXPECT_TRUE(window_->trayWindow().getDisplayFlag());
  EXPECT_EQ(host_->tip().toStdWString(), L"TAVRIN オンラインアップデート for Norrel 管理ツール");
  // A failure counts like a postponed check: next try in one day. Nothing is shown to the user, as
  // the balloon count of 0 confirms.
  EXPECT_NEAR(static_cast<double>(SecondsToNextCheck()), 86400.0, 5.0);
  EXPECT_NE(app_.LogText().find("[CKOVAManagerMainWindow::OnKOVAManagerPostError] error is 7"), std::string::npos);
  EXPECT_EQ(host_->balloonCount(), 0);
}

TEST_F(MainWindowTest, SearchWithZeroKeysCompletesThroughTheFinalProgressMessage) {
  window_->setSearching(TRUE);
  // 1 of 3 is not the end; the search is finished by the message in which processed equals total,
  // as 1 of 1 does below.
  PostMessageW(window_->GetSafeHwnd(), WM_KOVAMANAGER_SEARCHPROGRESS, 3, 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(window_->isSearching());  // progress only
  PostMessageW(window_->GetSafeHwnd(), WM_KOVAMANAGER_SEARCHPROGRESS, 1, 1);
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(window_->isSearching());
  EXPECT_EQ(window_->trayWindow().getUpdateModuleCount(), 0);
  // After a success the next check is 604800 seconds away, which is 7 days, against one day after
  // a failure.
  EXPECT_NEAR(static_cast<double>(SecondsToNextCheck()), 604800.0, 5.0);
  // Finding no modules is a valid result too: the cache counts as filled and can be used.
  EXPECT_TRUE(window_->isUpdateInfoCacheAvailable());
}

TEST_F(MainWindowTest, UpdateInfoLimitDecidesWhetherTheCacheIsUsed) {
  EXPECT_FALSE(window_->isUpdateInfoCacheAvailable());  // never filled
  // The limit is an age in seconds. With 60, a search 61 seconds ago is too old, while one 30
  // seconds ago still serves.
  WriteRegistryDword(kManagerKey, 60, kUpdateInfoLimitValue);
  window_->updateInfoCache().SetSearchTime(std::time(nullptr) - 61);
  EXPECT_FALSE(window_->isUpdateInfoCacheAvailable());
  window_->updateInfoCache().SetSearchTime(std::time(nullptr) - 30);
  EXPECT_TRUE(window_->isUpdateInfoCacheAvailable());
}

TEST_F(MainWindowTest, CloseDestroysTheWindowAndItsTray) {
  bool destroyed = false;
  QObject::connect(window_.get(), &CKOVAManagerMainWindow::destroyed_, [&] { destroyed = true; });
  // Taken before the close, because the window is asked for by this handle after it has been
  // destroyed.
  const HWND hwnd = window_->GetSafeHwnd();
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(IsWindow(hwnd));
  // window_ still holds the C++ objects after the close, so host_ can be read; the icon must have
  // been removed by then.
  EXPECT_FALSE(host_->added());
}

// A search still running when the window closes is cancelled; the cancel
// message it posts arrives after the close and must not count as a failed
// search (which would move the next check a day later).
TEST_F(MainWindowTest, ACancelPostedWhileClosingIsDropped) {
  // A gateway that takes the connection and never answers: the search waits.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The zeroed port lets the system choose a free one; getsockname below reads it back for the
  // hosts file.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No accept() follows: the system completes the connection from the backlog by itself, so the
  // client connects and then waits for an answer.
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const auto hosts = root_.path() / "hosts.ini";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the search can read it.
  std::ofstream(hosts, std::ios::binary) << "[Hosts]\r\nDownloadGateway=127.0.0.1:" << ntohs(a.sin_port) << "\r\n";
  ::setenv("VESKA_HOSTS_FILE", hosts.c_str(), 1);
  ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);

  std::int64_t past = std::time(nullptr) - 1;
  CCheckUpdateScheduleManager().SetTime(&past);
  window_->processSearchUpdateInfo();
  // Without a running search there would be no cancel, and the checks at the end would pass
  // without proving anything.
  ASSERT_TRUE(window_->isSearching());
  // Read after the search has started, so a change made by starting it is not mistaken for one
  // made by the close.
  const std::int64_t scheduled = CCheckUpdateScheduleManager().GetTime();

  PostMessageW(window_->GetSafeHwnd(), WM_CLOSE, 0, 0);
  // The first call delivers the close; the second picks up what was posted meanwhile, including
  // the cancel.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents();
  ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);
  ::unsetenv("VESKA_HOSTS_FILE");
  ::close(listener);

  // Handling the cancel as a failure would have set this to a day from now.
  EXPECT_EQ(CCheckUpdateScheduleManager().GetTime(), scheduled);
  EXPECT_EQ(app_.LogText().find("[CKOVAManagerMainWindow::OnKOVAManagerPostError] error."), std::string::npos);
}

// The words are case-sensitive, the fields are separated by exactly one space, and POST takes
// exactly three decimal numbers. The message must fit 32 bits, so 4294967296 (2 to the power 32)
// is refused. wParam may not be negative, while lParam may, as -5 shows.
TEST(WindowClassRequest, OnlyWellFormedLinesAreAccepted) {
  struct Case {
    const char* line;
    CWindowClassRequest::Kind kind;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } cases[] = {
      {"FIND", CWindowClassRequest::Find, 0, 0, 0},
      {"FOREGROUND", CWindowClassRequest::Foreground, 0, 0, 0},
      {"POST 32776 0 0", CWindowClassRequest::Post, 32776, 0, 0},
      {"POST 16 1 -5", CWindowClassRequest::Post, 16, 1, -5},
      {"find", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 16 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 16 0 0 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST -16 0 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 16 -1 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 4294967296 0 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 16  0 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"POST 16 0x1 0", CWindowClassRequest::Invalid, 0, 0, 0},
      {"", CWindowClassRequest::Invalid, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CWindowClassRequest r;
    // The return value and the kind must agree: false goes with Invalid.
    EXPECT_EQ(ParseWindowClassRequest(c.line, &r), c.kind != CWindowClassRequest::Invalid) << c.line;
    EXPECT_EQ(r.kind, c.kind) << c.line;
    // For refused lines the numbers must stay 0, even where some could be read: "POST 16 0" must
    // not leave 16 in message.
    EXPECT_EQ(r.message, c.message) << c.line;
    EXPECT_EQ(r.wParam, c.wParam) << c.line;
    EXPECT_EQ(r.lParam, c.lParam) << c.line;
  }
}
