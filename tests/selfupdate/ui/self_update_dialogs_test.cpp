// Dialogs 131 and 132 on the offscreen platform, found by their control
// ids: what 131 shows and answers, how 132 turns progress reports into its
// bar and byte text, and 132's real download against the loopback gateway
// (done, a package of another publisher, offline, cancelled).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/ui_test_support.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/res/resource.h"
#include "manager/selfupdate/ui/confirm_update_self_dialog.h"
#include "manager/selfupdate/ui/download_self_update_module_dialog.h"
#include "support/loopback_vendor_site.h"
#include "support/screenshots.h"

using namespace veska_ui_test;
namespace fs = std::filesystem;

namespace {

// Opens the file in binary so comparisons see the exact bytes. A file that cannot be opened reads
// as an empty string, so a missing log shows up as a failed comparison and not as an exception.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the dialog modally and does `then` once it is shown.
int RunModal(CCommonBaseDialog& dialog, const std::function<void()>& then) {
  QTimer::singleShot(0, &dialog, [&dialog, then] {
    if (!WaitFor([&] { return dialog.isVisible(); })) return;
    then();
  });
  return dialog.DoModal();
}

// Builds the update element that the dialogs are fed. The version is not a separate field here:
// dialog 131 takes it from the parentheses in the name. The product names are fixed, and they, not
// the name, are what dialog 132 shows as its product.
CUpdateInfoElement Element(const std::wstring& name, const std::wstring& description) {
  CUpdateInfoElement e;
  e.SetId(0x0002000000000001ull);
  e.SetKey(L"veskamanager");
  e.SetName(name.c_str());
  e.SetDescription(description.c_str());
  e.SetProductNames(L"VESKA管理ツール");
  return e;
}

TEST(ConfirmUpdateSelfDialog, ShowsTheVersionAndTheDescriptionWithItsLineBreaks) {
  App();
  struct Case {
    std::wstring name, description;
    std::wstring version;  // control 1006
    QString shown;         // control 1005
  };
  // The version is the text between the first "(" and the last ")", so "x(1.0)(2.0)" gives
  // "1.0)(2.0", and a name without a closing parenthesis gives an empty version. In the
  // description only the four typed characters \r\n together become a line break; a typed \r alone
  // stays visible, and a real line feed is left as it is.
  const std::vector<Case> cases = {
      {L"VESKA管理ツール (1.0.2.0)", L"一行目\\r\\n二行目", L"1.0.2.0", QStringLiteral("一行目\n二行目")},
      {L"VESKA管理ツール", L"real\nline feed stays", L"", QStringLiteral("real\nline feed stays")},
      {L"a(b", L"\\r\\n\\r\\nx\\r", L"", QStringLiteral("\n\nx\\r")},
      {L"x(1.0)(2.0)", L"", L"1.0)(2.0", QString()},
  };
  for (const Case& c : cases) {
    CConfirmUpdateSelfDialog dialog;
    dialog.SetElement(Element(c.name, c.description));
    // Fills the controls without showing the dialog, so the element has to be set before this
    // call.
    dialog.InitDialogOnce();
    auto* version = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_SELFUPDATE_VERSION));
    auto* text = qobject_cast<QPlainTextEdit*>(dialog.GetDlgItem(IDC_SELFUPDATE_DESCRIPTION));
    ASSERT_TRUE(version && text);
    EXPECT_EQ(version->text().toStdWString(), c.version);
    EXPECT_EQ(text->toPlainText(), c.shown);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("TAVRINオンラインアップデート for Norrel 管理ツール"));
  }
  // The expansion itself yields a carriage return and a line feed; the "\n" alone expected above
  // comes from the text control, which reports each line break that way. A typed \n without its \r
  // is not expanded.
  EXPECT_EQ(CConfirmUpdateSelfDialog::ExpandLineBreaks(L"a\\r\\nb\\n"), L"a\r\nb\\n");

  CConfirmUpdateSelfDialog shown;
  shown.SetElement(Element(L"TAVRINオンラインアップデート for Norrel 管理ツール (2.0.0.0)",
                           L"管理ツールの新しいバージョンです。\\r\\n・アップデート後に自動で再起動します。"));
  shown.show();
  ASSERT_TRUE(WaitFor([&] { return shown.isVisible(); }));
  EXPECT_TRUE(shown.grab().save(
      QString::fromStdString((veska_test::ScreenshotDir() / "confirm_update_self_dialog.png").string())));
}

TEST(ConfirmUpdateSelfDialog, YesNoAndEscapeAnswerAsTheirButtons) {
  App();
  struct Case {
    const char* what;
    std::function<void(CConfirmUpdateSelfDialog&)> act;
    int result;
  };
  const std::vector<Case> cases = {
      {"はい", [](CConfirmUpdateSelfDialog& d) { qobject_cast<QPushButton*>(d.GetDlgItem(IDOK))->click(); }, IDOK},
      {"いいえ", [](CConfirmUpdateSelfDialog& d) { qobject_cast<QPushButton*>(d.GetDlgItem(IDCANCEL))->click(); },
       IDCANCEL},
      {"Escape",
       [](CConfirmUpdateSelfDialog& d) {
         // The key goes to the dialog itself, because Escape has to work whichever control has the
         // focus.
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&d, &key);
       },
       IDCANCEL},
      {"Enter takes the default button",
       [](CConfirmUpdateSelfDialog& d) {
         QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
         // Enter is sent to the focused control first, as a real key press would be; Qt passes an
         // ignored key on to the parent widgets. The dialog is the target only when nothing has
         // the focus.
         QApplication::sendEvent(d.focusWidget() ? d.focusWidget() : &d, &key);
       },
       IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CConfirmUpdateSelfDialog dialog;
    dialog.SetElement(Element(L"VESKA管理ツール (1.0.2.0)", L""));
    EXPECT_EQ(RunModal(dialog, [&] { c.act(dialog); }), c.result);
  }
}

TEST(ConfirmUpdateSelfDialog, TestSwitchRecordsAndAnswersWithoutShowing) {
  App();
  veska_test::TestRoot root;
  const fs::path log = root.path() / "messagebox.log";
  ::setenv("VESKA_MESSAGEBOX_LOG", log.c_str(), 1);
  struct Case {
    const char* answer;
    int result;
  };
  // The order matters: the first round needs the answer variable unset to get the default IDOK,
  // and the second sets it to "2", the value of IDCANCEL. It is removed only after the loop.
  for (const Case& c : std::vector<Case>{{nullptr, IDOK}, {"2", IDCANCEL}}) {
    if (c.answer) ::setenv("VESKA_DIALOG_131_ANSWER", c.answer, 1);
    CConfirmUpdateSelfDialog dialog;
    dialog.SetElement(Element(L"VESKA管理ツール (1.0.2.0)", L""));
    EXPECT_EQ(dialog.DoModal(), c.result);
    EXPECT_FALSE(dialog.isVisible());
  }
  ::unsetenv("VESKA_DIALOG_131_ANSWER");
  ::unsetenv("VESKA_MESSAGEBOX_LOG");
  const std::string line = "[Dialog 131] caption=TAVRINオンラインアップデート for Norrel 管理ツール version=1.0.2.0\n";
  // Both rounds append the same line, so the record does not depend on the answer given.
  EXPECT_EQ(ReadText(log), line + line);
}

TEST(DownloadSelfUpdateModuleDialog, ProgressReportsMoveTheBarAndTheKilobytes) {
  App();
  CDownloadSelfUpdateModuleDialog dialog;
  dialog.SetElement(Element(L"x", L""));
  dialog.InitDialogOnce();
  auto* bar = qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_SELFUPDATE_PROGRESS));
  auto* bytes = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_SELFUPDATE_BYTES));
  auto* products = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_SELFUPDATE_PRODUCTS));
  ASSERT_TRUE(bar && bytes && products);
  EXPECT_EQ(products->text(), QStringLiteral("VESKA管理ツール"));
  // Before the first report the bar stands at 0 and the byte text is empty, not "0 KB / 0 KB".
  EXPECT_EQ(bar->value(), 0);
  EXPECT_TRUE(bytes->text().isEmpty());
  struct Case {
    WPARAM total;
    LPARAM received;
    int position;
    const char* text;
  };
  // One dialog takes all the reports in turn, so each row depends on the one before. The position
  // is received * 100 / total, rounded down, and kilobytes are bytes / 1024, rounded down: 1500000
  // of 2000000 gives 75 and 1,464 KB. The text is rewritten only when the position changes. That
  // is why 1501000 does not show 1,465 KB, and why the 3000000 row, still at 100, keeps "4 KB / 4
  // KB". The {1, 0} row moves the bar back to 0 so that the next report counts as a change.
  const std::vector<Case> cases = {
      // Three quarters of a little under two megabytes.
      {2000000, 1500000, 75, "1,464 KB / 1,953 KB"},
      // The same position: the byte text stays as it was.
      {2000000, 1501000, 75, "1,464 KB / 1,953 KB"},
      {2000000, 2000000, 100, "1,953 KB / 1,953 KB"},
      // Without "Content-Length" the total counts as 1: 100 at the first bytes.
      {0, 0, 0, "0 KB / 0 KB"},
      {0, 5000, 100, "4 KB / 4 KB"},
      {1, 0, 0, "0 KB / 0 KB"},
      {0, 5000, 100, "4 KB / 4 KB"},
      // A total below the received bytes counts as the received bytes.
      {100, 3000000, 100, "4 KB / 4 KB"},
      {4000000, 10000, 0, "9 KB / 3,906 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.received));
    // sendEvent delivers the report synchronously and does not take ownership, so the event can
    // live on the stack and the controls can be read straight afterwards. No worker thread is
    // involved.
    platform::KOVAMessageEvent event(WM_KOVAMANAGER_DOWNLOADPROGRESS, c.total, c.received);
    QCoreApplication::sendEvent(&dialog, &event);
    EXPECT_EQ(bar->value(), c.position);
    EXPECT_EQ(bytes->text().toStdString(), c.text);
  }
  struct Grouped {
    unsigned long long value;
    const wchar_t* text;
  };
  // The values sit on both sides of the first separator (999 and 1000) and go up to a number that
  // needs two.
  for (const Grouped& g : std::vector<Grouped>{
           {0, L"0"}, {999, L"999"}, {1000, L"1,000"}, {123456, L"123,456"}, {1234567, L"1,234,567"}})
    EXPECT_EQ(CDownloadSelfUpdateModuleDialog::FormatGrouped(g.value), g.text);
}

// 132 with its worker thread against the loopback gateway.
class DownloadDialogGatewayTest : public ::testing::Test {
 protected:
  // The site is started once for the whole suite. A failure is only remembered in ok, and SetUp
  // then fails each test with the site's error text. The site's variables go into this process's
  // own environment, because the dialog downloads from within the test process.
  static void SetUpTestSuite() {
    App();
    shared_ = new Shared;
    Shared& s = *shared_;
    s.ok = s.site.Start(s.root.path(), 1);
    if (!s.ok) return;
    veska_fixtures::SelfUpdateOffer module;
    s.ok = veska_fixtures::AddSelfUpdateModule(&s.site.site, s.site.pki, module, &s.module, &s.site.error);
    for (const auto& [k, v] : s.site.env) ::setenv(k.c_str(), v.c_str(), 1);
  }
  static void TearDownTestSuite() {
    // The variable names are read from the shared site, so this loop must run before the delete.
    for (const auto& [k, v] : shared_->site.env) ::unsetenv(k.c_str());
    ::setenv("VESKA_ASSUME_CONNECTED", "0", 1);
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(shared_ && shared_->ok) << (shared_ ? shared_->site.error : ""); }
  // Undoes whatever a test may have arranged: gateway faults, the offline switch and the
  // message-box log. It can run more than once per test, and FailuresEndWithTheMessageToShow
  // relies on that between its cases.
  void TearDown() override {
    shared_->site.gateway->ClearFaults();
    ::setenv("VESKA_ASSUME_CONNECTED", "1", 1);
    ::unsetenv("VESKA_MESSAGEBOX_LOG");
  }
  // The module's URL is turned into the gateway's full address, which the dialog takes from the
  // element's path.
  CUpdateInfoElement Module(const std::string& url) {
    CUpdateInfoElement e = Element(L"VESKA管理ツール (1.0.1.0)", L"");
    e.SetPath(shared_->site.gateway->WideUrl(url).c_str());
    return e;
  }

  // Members are destroyed in reverse order, so the site goes before the root directory it was
  // started in. Keep root declared ahead of site.
  struct Shared {
    veska_test::TestRoot root;
    veska_test::LoopbackVendorSite site;
    veska_fixtures::SiteModule module;
    bool ok = false;
  };
  static Shared* shared_;
  veska_test::TestRoot root_;
  veska_test::TestApp app_;
};
DownloadDialogGatewayTest::Shared* DownloadDialogGatewayTest::shared_ = nullptr;

TEST_F(DownloadDialogGatewayTest, ADownloadedPackageEndsTheDialogWithItsPath) {
  CDownloadSelfUpdateModuleDialog dialog;
  dialog.SetElement(Module(shared_->module.url));
  ASSERT_EQ(dialog.DoModal(), IDOK);
  std::wstring path;
  dialog.GetDownloadedPath(path);
  // Compares contents, not paths: the downloaded file must equal the published package byte for
  // byte.
  EXPECT_EQ(ReadText(path), ReadText(shared_->module.path));
  EXPECT_EQ(dialog.GetErrorMessageId(), 0u);
  EXPECT_EQ(qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_SELFUPDATE_PROGRESS))->value(), 100);
}

TEST_F(DownloadDialogGatewayTest, FailuresEndWithTheMessageToShow) {
  const fs::path log = root_.path() / "messagebox.log";
  // A package of another publisher: dialog 154 (recorded by the test
  // switch), then the dialog is cancelled without a message of its own.
  veska_fixtures::SelfUpdateOffer other;
  // This module is added to the site while it is already serving, under an id of its own, and
  // nothing here takes it out again for later tests.
  other.id = 0x0002000000000002ull;
  other.signer = &shared_->site.pki.otherOrg;
  veska_fixtures::SiteModule otherModule;
  ASSERT_TRUE(veska_fixtures::AddSelfUpdateModule(&shared_->site.site, shared_->site.pki, other, &otherModule,
                                                  &shared_->site.error));
  const std::string foreign = otherModule.url;
  struct Case {
    const char* what;
    std::string url;
    std::function<void()> arrange;
    UINT messageId;
    const char* recorded;
  };
  // A message id of 0 means the caller has nothing left to show: for the foreign package dialog
  // 154 has already told the user. The other two cases leave an id for the caller and record no
  // box.
  const std::vector<Case> cases = {
      {"another publisher", foreign, [&] { ::setenv("VESKA_MESSAGEBOX_LOG", log.c_str(), 1); }, 0,
       "[Dialog 154] caption="},
      {"offline", shared_->module.url, [] { ::setenv("VESKA_ASSUME_CONNECTED", "0", 1); },
       IDS_INTERNET_NOT_CONNECTED, nullptr},
      {"server error", shared_->module.url,
       [&] { shared_->site.gateway->SetFault(shared_->module.url, "status", "503"); },
       IDS_UPDATEMODULE_DOWNLOAD_FAILED, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    CDownloadSelfUpdateModuleDialog dialog;
    dialog.SetElement(Module(c.url));
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.GetErrorMessageId(), c.messageId);
    if (c.recorded) {
      EXPECT_NE(ReadText(log).find(c.recorded), std::string::npos) << ReadText(log);
    }
    // Called by hand so that no case inherits the last one's setup. Without it the "server error"
    // case would still be offline and would end with the wrong message id.
    TearDown();
  }
}

TEST_F(DownloadDialogGatewayTest, CancelDuringAStalledDownloadEndsWithoutMessage) {
  ASSERT_TRUE(shared_->site.gateway->SetFault(shared_->module.url, "stall"));
  CDownloadSelfUpdateModuleDialog dialog;
  dialog.SetElement(Module(shared_->module.url));
  // The bar is looked up before the dialog runs, since the callback polls it and the last check
  // reads it after the dialog has closed.
  auto* bar = qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_SELFUPDATE_PROGRESS));
  const int result = RunModal(dialog, [&] {
    // Half of the package has arrived, then nothing more.
    WaitFor([&] { return bar->value() >= 40; });
    // Waiting for 40, a little below the half that arrives, makes sure the click interrupts a
    // transfer that is under way. If the wait times out the click still ends the dialog, and the
    // final check on the bar reports it.
    qobject_cast<QPushButton*>(dialog.GetDlgItem(IDCANCEL))->click();
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dialog.GetErrorMessageId(), 0u);
  EXPECT_GE(bar->value(), 40);
}

// Three quarters of the package have arrived: what the administrator reads
// in the window (and in its screenshot for the manual).
TEST(DownloadSelfUpdateModuleDialog, ShowsTheProductTheShareAndTheBytesThatArrived) {
  App();
  CDownloadSelfUpdateModuleDialog dialog;
  dialog.SetElement(Element(L"x", L""));
  dialog.InitDialogOnce();
  // 1462500 of 1950000 bytes is exactly 75 percent; divided by 1024 and rounded down they read
  // 1,428 KB and 1,904 KB.
  platform::KOVAMessageEvent event(WM_KOVAMANAGER_DOWNLOADPROGRESS, 1950000, 1462500);
  QCoreApplication::sendEvent(&dialog, &event);
  dialog.show();
  ASSERT_TRUE(WaitFor([&] { return dialog.isVisible(); }, 5000));
  EXPECT_EQ(dialog.windowTitle().toStdWString(), L"TAVRINオンラインアップデート for Norrel 管理ツール");
  std::vector<std::wstring> labels;
  // Only visible labels are collected, so the dialog must already be shown. The comparison covers
  // their order too, which is the order of the dialog's child widgets.
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->isVisible()) labels.push_back(label->text().toStdWString());
  }
  EXPECT_EQ(labels, (std::vector<std::wstring>{L"アップデートファイルをダウンロードしています。", L"VESKA管理ツール",
                                                L"1,428 KB / 1,904 KB"}));
  auto* bar = qobject_cast<QProgressBar*>(dialog.GetDlgItem(IDC_SELFUPDATE_PROGRESS));
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->value(), 75);
  auto* cancel = qobject_cast<QPushButton*>(dialog.GetDlgItem(IDCANCEL));
  ASSERT_NE(cancel, nullptr);
  EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
  // The ampersand marks the keyboard shortcut; Qt's text() returns it although the button does not
  // draw it.
  EXPECT_EQ(cancel->text().toStdWString(), L"中止(&C)");
  dialog.grab().save(QString::fromStdString((veska_test::ScreenshotDir() / "download_self_update_dialog.png").string()));
  dialog.hide();
}

}  // namespace
