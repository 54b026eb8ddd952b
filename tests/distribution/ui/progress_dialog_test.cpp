// The distribution progress dialog (template 136): its rows and result
// texts driven by the messages of a run, and real runs against the loopback
// gateway with signed module packages: every step's row, the signature
// warning while the run waits for it, Escape during a download and during
// that wait, and the close button's rules.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "common/mutex_lock.h"
#include "distribution/distribution_run_test.h"
#include "distribution/ui/dialog_test_support.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "manager/distribution/ui/distribute_progress_dialog.h"
#include "manager/net/ui/untrusted_file_dialog.h"

namespace http_test {
namespace {

using namespace distribution_ui_test;

constexpr std::uint64_t kIdA = 0x00020000000001a1ull;
constexpr std::uint64_t kIdForeign = 0x00020000000001b2ull;
constexpr std::uint64_t kIdDropped = 0x00020000000001c3ull;

// A dialog whose run never starts: the test plays the worker's messages.
class ScriptedProgressDialog : public CDistributeProgressDialog {
 public:
  using CDistributeProgressDialog::CDistributeProgressDialog;
  int signatureDialogs = 0;

 protected:
  void startDistribution() override {}
  void showSignatureFailed() override { ++signatureDialogs; }
};

class ProgressDialogTest : public DistributionRunTest {
 public:
  void SetUp() override {
    veska_ui_test::App();
    DownloadTest::SetUp();
    if (HasFatalFailure()) return;
    PrepareSite({"dlg-a.exe", "dlg-dropped.exe"});
    if (HasFatalFailure()) return;
    // The run fetches the client tool's module from the test site too.
    hosts_ = std::make_unique<ScopedGatewayHosts>(root_.path(), gateway().port());
  }
  void TearDown() override {
    ::unsetenv("VESKA_HTTP_LOW_SPEED_TIME");
    hosts_.reset();
  }

  static std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }
  static std::string StartLine(std::uint64_t id) {
    return "Download Module Start. key is \"tavrinpro\", id is \"" + IdText(id) + "\"";
  }

  std::unique_ptr<ScopedGatewayHosts> hosts_;
};

TEST_F(ProgressDialogTest, RowsFollowTheStepsWithTheResultTextOfEveryCode) {
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "a.exe", L"セキュリティ更新 A"),
                                             Module(kIdDropped, "b.exe", L"機能更新 B")};
  ScriptedProgressDialog dialog(&modules);
  dialog.setDeliveryFolderList({L"/srv/one", L"/srv/two", L"/srv/three"});
  dialog.show();

  // 2 modules and 3 folders: 6 rows, all waiting.
  const std::vector<std::wstring> rows = {
      L"ダウンロード：セキュリティ更新 A", L"ダウンロード：機能更新 B", L"アップデート情報の作成",
      L"配信:/srv/one", L"配信:/srv/two", L"配信:/srv/three"};
  ASSERT_EQ(RowCount(dialog), 6);
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(CellText(dialog, r, 0), rows[static_cast<std::size_t>(r)]);
    EXPECT_EQ(CellText(dialog, r, 1), L"");
    EXPECT_EQ(dialog.rowImage(r), CDistributeProgressDialog::kImageWaiting);
  }
  const std::vector<int> kinds = {3, 0, 0, 1, 2, 2, 2, 3};  // rows -1 .. 6
  for (int r = -1; r <= 6; ++r) EXPECT_EQ(dialog.rowKind(r), kinds[static_cast<std::size_t>(r + 1)]) << r;
  auto* close = Control<QPushButton>(dialog, IDOK);
  auto* progress = Control<QProgressBar>(dialog, 1022);
  ASSERT_TRUE(close && progress);
  EXPECT_EQ(close->text().toStdWString(), L"閉じる(&C)");
  EXPECT_FALSE(close->isEnabled());
  EXPECT_EQ(progress->value(), 0);

  // The text of every result code (the delivery row of folder two for 23).
  const struct {
    int code;
    const wchar_t* text;
  } texts[] = {
      {0, L"成功しました。"},
      {1, L"失敗しました。"},
      {2, L"失敗しました。"},
      {3, L"インターネットに接続できません。"},
      {5, L"インターネットに接続できません。"},
      {6, L"ダウンロードに失敗しました。"},
      {7, L"ダウンロードに失敗しました。"},
      {8, L"ダウンロードに失敗しました。"},
      {9, L"失敗しました。"},
      {11, L"失敗しました。"},
      {12, L"アップデート情報ファイルの作成に失敗しました。"},
      {13, L"転送元のフォルダ－作成またはファイルコピーに失敗しました。"},
      {14, L"転送元のフォルダ－作成またはファイルコピーに失敗しました。"},
      {15, L"転送先のフォルダ－作成に失敗しました。"},
      {17, L"転送先へのファイルコピーに失敗しました。"},
      {18, L"失敗しました。"},
      {22, L"処理を中止しました。"},
      {23, L"ファイル /srv/two/DistributionInfo.tbl の削除に失敗しました。"},
      {25, L"失敗しました。"},
      {34, L"失敗しました。"},
      {35, L"ファイルの署名が不正です。"},
  };
  for (const auto& t : texts) EXPECT_EQ(dialog.resultText(4, t.code), t.text) << t.code;

  // The run's messages: each row turns to "in progress", then to its result;
  // the bar moves by one sixth per step; close is enabled by the last one.
  const struct {
    int code;
    int image;
    int position;
    const wchar_t* text;
  } steps[] = {{0, 2, 17, L"成功しました。"},
               {35, 3, 33, L"ファイルの署名が不正です。"},
               {0, 2, 50, L"成功しました。"},
               {0, 2, 67, L"成功しました。"},
               {23, 3, 83, L"ファイル /srv/two/DistributionInfo.tbl の削除に失敗しました。"},
               {22, 3, 100, L"処理を中止しました。"}};
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    Deliver(&dialog, WM_KOVAMANAGER_STEPSTARTED, static_cast<WPARAM>(r), 0);
    EXPECT_EQ(dialog.rowImage(r), CDistributeProgressDialog::kImageRunning);
    EXPECT_EQ(CellText(dialog, r, 1), L"処理中です...");
    if (r == 3) SaveScreenshot(dialog, "distribution_progress_running.png");
    const auto& s = steps[r];
    Deliver(&dialog, WM_KOVAMANAGER_STEPFINISHED, static_cast<WPARAM>(r), s.code);
    EXPECT_EQ(dialog.rowImage(r), s.image);
    EXPECT_EQ(CellText(dialog, r, 1), s.text);
    EXPECT_EQ(progress->value(), s.position);
    EXPECT_EQ(close->isEnabled(), r == 5);
  }
  EXPECT_EQ(dialog.signatureDialogs, 1);  // the 35 of row 1
  Deliver(&dialog, WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED);
  EXPECT_EQ(dialog.signatureDialogs, 2);
  // A message for a row that does not exist changes nothing.
  Deliver(&dialog, WM_KOVAMANAGER_STEPFINISHED, 9, 0);
  EXPECT_EQ(progress->value(), 100);
}

// A real run: one module downloads, one is not the vendor's (35), one is
// dropped by the gateway; three delivery folders, one of them a file. While
// the signature warning is up the run waits: the next module has not
// started. The close button comes when the last folder reported.
TEST_F(ProgressDialogTest, RealRunShowsEveryStepAndWaitsForTheSignatureWarning) {
  ASSERT_TRUE(gateway().SetFault("/download/modules/dlg-dropped.exe", "drop"));
  const fs::path one = deliveryRoot_ / "share1";
  const fs::path blocked = deliveryRoot_ / "share2";
  ASSERT_TRUE(WriteBytes(blocked, {'x'}));
  const fs::path three = deliveryRoot_ / "share3";
  std::vector<CUpdateInfoElement> modules = {
      Module(kIdA, "dlg-a.exe", L"TAVRIN Pro セキュリティ更新プログラム (KB1001)"),
      Module(kIdForeign, "other-org.exe", L"TAVRIN Pro 機能更新プログラム (KB1002)"),
      Module(kIdDropped, "dlg-dropped.exe", L"TAVRIN Pro 修正プログラム (KB1003)")};

  CDistributeProgressDialog dialog(&modules);
  dialog.setDeliveryFolderList({W(one), W(blocked), W(three)});
  int warnings = 0;
  bool waitedForWarning = false;
  bool busyDuringRun = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // While the run is busy the cursor over the dialog is the busy arrow.
    busyDuringRun = busyDuringRun || (dialog.isBusy() && dialog.cursor().shape() == Qt::BusyCursor);
    auto* warning = qobject_cast<CFileNotTrustedDlg*>(QApplication::activeModalWidget());
    if (warning) {
      if (warnings++ == 0) {
        // The row of the refused module is still in progress, the next one
        // has not started, and it does not start while the warning is up.
        EXPECT_EQ(CellText(dialog, 1, 1), L"処理中です...");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QCoreApplication::sendPostedEvents();
        waitedForWarning = dialog.rowImage(2) == CDistributeProgressDialog::kImageWaiting &&
                           Log().find(StartLine(kIdDropped)) == std::string::npos;
      }
      QMetaObject::invokeMethod(warning, "accept", Qt::QueuedConnection);
      return;
    }
    auto* close = Control<QPushButton>(dialog, IDOK);
    if (close && close->isEnabled()) {
      watch.stop();
      SaveScreenshot(dialog, "distribution_progress_dialog.png");
      close->click();
    }
  });
  watch.start(20);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(waitedForWarning) << "the run went on while the warning was up";
  EXPECT_TRUE(busyDuringRun);
  EXPECT_FALSE(dialog.isBusy());
  EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);

  const std::vector<std::pair<std::wstring, std::wstring>> expected = {
      {L"ダウンロード：TAVRIN Pro セキュリティ更新プログラム (KB1001)", L"成功しました。"},
      {L"ダウンロード：TAVRIN Pro 機能更新プログラム (KB1002)", L"ファイルの署名が不正です。"},
      {L"ダウンロード：TAVRIN Pro 修正プログラム (KB1003)", L"ダウンロードに失敗しました。"},
      {L"アップデート情報の作成", L"成功しました。"},
      {L"配信:" + W(one), L"成功しました。"},
      {L"配信:" + W(blocked), L"転送先のフォルダ－作成に失敗しました。"},
      {L"配信:" + W(three), L"成功しました。"},
  };
  ASSERT_EQ(RowCount(dialog), 7);
  for (int r = 0; r < 7; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(CellText(dialog, r, 0), expected[static_cast<std::size_t>(r)].first);
    EXPECT_EQ(CellText(dialog, r, 1), expected[static_cast<std::size_t>(r)].second);
    const bool ok = expected[static_cast<std::size_t>(r)].second == L"成功しました。";
    EXPECT_EQ(dialog.rowImage(r), ok ? CDistributeProgressDialog::kImageSucceeded
                                     : CDistributeProgressDialog::kImageFailed);
  }
  EXPECT_EQ(Control<QProgressBar>(dialog, 1022)->value(), 100);
  // A failed row's tip goes on with what the system or libcurl said, and where.
  EXPECT_EQ(RowTip(dialog, 0), L"成功しました。");
  EXPECT_EQ(RowTip(dialog, 2).rfind(L"ダウンロードに失敗しました。\n127.0.0.1:" + std::to_wstring(gateway().port()) + L": ", 0),
            0u)
      << platform::ToUtf8(RowTip(dialog, 2));
  EXPECT_EQ(RowTip(dialog, 5), L"転送先のフォルダ－作成に失敗しました。\nsomething else already has the name: " + W(blocked));

  // The folders hold the cache's table and the module that was obtained.
  std::wstring cache;
  ASSERT_EQ(GetLocalCacheDirectory(cache), 0);
  const std::vector<char> table = ReadBytes(fs::path(platform::ToUtf8(cache)) / "DistributionInfo.tbl");
  ASSERT_FALSE(table.empty());
  for (const fs::path& folder : {one, three}) {
    EXPECT_EQ(ReadBytes(folder / "DistributionInfo.tbl"), table);
    EXPECT_TRUE(fs::is_directory(folder / IdText(kIdA)));
    EXPECT_FALSE(fs::exists(folder / IdText(kIdForeign)));
    EXPECT_FALSE(fs::exists(folder / IdText(kIdDropped)));
  }
}

// Escape ends the dialog with IDCANCEL at once, whatever the run is doing:
// in a download that stalls, or waiting for the dialog to show its signature
// warning (the sent message is given up, no warning comes later). Rows not
// yet reported stay as they were; the run does not go on to the next module.
TEST_F(ProgressDialogTest, EscapeStopsTheRunInADownloadOrWhileItWaitsForTheWarning) {
  ::setenv("VESKA_HTTP_LOW_SPEED_TIME", "30", 1);
  ASSERT_TRUE(gateway().SetFault("/download/modules/dlg-dropped.exe", "stall"));
  const struct Case {
    const char* name;
    std::uint64_t first;
    const char* file;
    const char* waitFor;  // the log text after which Escape comes
  } cases[] = {
      {"stalled download", kIdDropped, "dlg-dropped.exe", nullptr},
      {"waiting for the warning", kIdForeign, "other-org.exe", "result is 35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CUpdateInfoElement> modules = {Module(c.first, c.file, L"先のモジュール"),
                                               Module(kIdA, "dlg-a.exe", L"後のモジュール")};
    const long hitsBefore = gateway().Hits("/download/modules/dlg-dropped.exe");
    // The download takes about a second: the row is seen in progress before
    // the run reaches its warning, which waiting with events handled would
    // otherwise let the dialog show (and the watch close) first.
    if (c.waitFor) {
      ASSERT_TRUE(gateway().SetFault(std::string("/download/modules/") + c.file, "slow", "3000", 1));
    }
    int warnings = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* w = qobject_cast<CFileNotTrustedDlg*>(QApplication::activeModalWidget())) {
        ++warnings;
        w->done(IDCANCEL);
      }
    });
    watch.start(10);
    {
      CDistributeProgressDialog dialog(&modules);
      dialog.setDeliveryFolderList({W(deliveryRoot_ / "x")});
      dialog.show();
      ASSERT_TRUE(veska_ui_test::WaitFor([&] { return CellText(dialog, 0, 1) == L"処理中です..."; }));
      if (c.waitFor) {
        // No events are handled from here on, so the warning cannot be shown
        // before Escape: the run sits in its sent message.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Log().find(c.waitFor) == std::string::npos && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(Log().find(c.waitFor), std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else {
        ASSERT_TRUE(veska_ui_test::WaitFor(
            [&] { return gateway().Hits("/download/modules/dlg-dropped.exe") > hitsBefore; }));
      }
      const auto escapeAt = std::chrono::steady_clock::now();
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&dialog, &escape);
      EXPECT_LT(std::chrono::steady_clock::now() - escapeAt, std::chrono::seconds(20));
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), IDCANCEL);
      // Whatever the run posted on its way out changes no row.
      veska_ui_test::WaitFor([] { return false; }, 300);
      EXPECT_EQ(CellText(dialog, 0, 1), L"処理中です...");
      EXPECT_EQ(dialog.rowImage(1), CDistributeProgressDialog::kImageWaiting);
      EXPECT_EQ(CellText(dialog, 2, 1), L"");
    }
    watch.stop();
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(Log().find(StartLine(kIdA)), std::string::npos) << "the run went on after Escape";
  }
}

// The close button stays disabled when a run ends before every step
// reported (no module list: the run fails at once); the cancel message of
// the worker ends the dialog like Escape.
TEST_F(ProgressDialogTest, CloseWaitsForEveryStepAndTheCancelMessageEndsTheDialog) {
  {
    CDistributeProgressDialog dialog(static_cast<std::vector<CUpdateInfoElement>*>(nullptr));
    dialog.setDeliveryFolderList({W(deliveryRoot_ / "a")});
    dialog.show();
    ASSERT_EQ(RowCount(dialog), 2);  // the cache row and one folder
    veska_ui_test::WaitFor([&] { return Log().find("[executeDistributionMain]Start...") != std::string::npos; });
    veska_ui_test::WaitFor([] { return false; }, 300);
    EXPECT_FALSE(Control<QPushButton>(dialog, IDOK)->isEnabled());
    EXPECT_EQ(dialog.rowImage(0), CDistributeProgressDialog::kImageWaiting);
    EXPECT_TRUE(dialog.isVisible());
  }
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "a.exe", L"A")};
  ScriptedProgressDialog dialog(&modules);
  QTimer::singleShot(50, &dialog, [&] { Deliver(&dialog, WM_KOVAMANAGER_THREADCANCELLED); });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// The client tool's module refused by the signature check: the run asks
// for the warning (0x800A) and then ends the cache step with 35. One
// warning for the one refused file.
TEST_F(ProgressDialogTest, ARefusedClientModuleShowsTheSignatureWarningOnce) {
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "a.exe", L"A")};
  ScriptedProgressDialog dialog(&modules);
  dialog.setDeliveryFolderList({L"/srv/one"});
  dialog.show();
  Deliver(&dialog, WM_KOVAMANAGER_STEPSTARTED, 0, 0);
  Deliver(&dialog, WM_KOVAMANAGER_STEPFINISHED, 0, 0);
  Deliver(&dialog, WM_KOVAMANAGER_STEPSTARTED, 1, 0);
  Deliver(&dialog, WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED);
  EXPECT_EQ(dialog.signatureDialogs, 1);
  Deliver(&dialog, WM_KOVAMANAGER_STEPFINISHED, 1, kResultNotSignedByVendor);
  EXPECT_EQ(dialog.signatureDialogs, 1) << "the cache step's 35 is the same refused file";
  EXPECT_EQ(CellText(dialog, 1, 1), L"ファイルの署名が不正です。");
  EXPECT_EQ(dialog.rowImage(1), CDistributeProgressDialog::kImageFailed);
}

// The same in a real run: the client tool's module on the site is signed
// by another organisation; dialog 154 comes up once in the whole run.
TEST_F(ProgressDialogTest, RealRunWarnsOnceForARefusedClientModule) {
  // The site offers the client tool's module signed by another organisation.
  const ScopedClientPackage client(root_.path() / "client-package.exe");
  ASSERT_EQ(client.client().key, "veskaclient");
  client.Replace(HttpEnv::Get().sample("other-org.exe"));
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "dlg-a.exe", L"A")};
  CDistributeProgressDialog dialog(&modules);
  dialog.setDeliveryFolderList({W(deliveryRoot_ / "one")});
  int warnings = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (auto* warning = qobject_cast<CFileNotTrustedDlg*>(QApplication::activeModalWidget())) {
      ++warnings;
      QMetaObject::invokeMethod(warning, "accept", Qt::QueuedConnection);
      return;
    }
    auto* close = Control<QPushButton>(dialog, IDOK);
    if (close && close->isEnabled()) {
      watch.stop();
      close->click();
    }
  });
  watch.start(20);
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(CellText(dialog, 1, 0), L"アップデート情報の作成");
  EXPECT_EQ(CellText(dialog, 1, 1), L"ファイルの署名が不正です。");
}

// Another run holds the distribution lock: the run ends with 29 before its
// first step. The dialog says why, the busy cursor ends and Close works.
TEST_F(ProgressDialogTest, ARunRefusedByTheLockSaysWhyAndCanBeClosed) {
  CMutexLock other(kDistributionLockName);
  ASSERT_EQ(other.Lock(0), 1);
  std::vector<CUpdateInfoElement> modules = {Module(kIdA, "dlg-a.exe", L"A")};
  CDistributeProgressDialog dialog(&modules);
  dialog.setDeliveryFolderList({W(deliveryRoot_ / "one")});
  dialog.setLockWaitMilliseconds(300);
  dialog.show();
  auto* close = Control<QPushButton>(dialog, IDOK);
  ASSERT_NE(close, nullptr);
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return dialog.isBusy(); }));
  EXPECT_EQ(dialog.cursor().shape(), Qt::BusyCursor);
  ASSERT_TRUE(veska_ui_test::WaitFor([&] { return close->isEnabled(); }, 10000))
      << "Close stays disabled after the refused run";
  EXPECT_FALSE(dialog.isBusy());
  EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);
  QString shown;
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->isVisible()) shown += label->text();
  }
  EXPECT_EQ(shown.toStdWString(),
            L"別の配信（管理ツールまたは veskactl distribute）が実行中のため、配信を開始できませんでした。"
            L"その配信が終わってから、もう一度実行してください。");
  // The rows were never reached; nothing was delivered.
  EXPECT_EQ(dialog.rowImage(0), CDistributeProgressDialog::kImageWaiting);
  EXPECT_EQ(CellText(dialog, 2, 1), L"");
  EXPECT_FALSE(fs::exists(deliveryRoot_ / "one"));
  close->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), IDOK);
}

}  // namespace
}  // namespace http_test
