// The signature-failed dialog on the offscreen platform: controls by id,
// texts, the hidden support button, closing with 確認, and a screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "manager/app/ui/kova_manager_main_window.h"
#include "manager/app/ui/tray_icon_host.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "support/screenshots.h"
#include "support/test_root.h"

namespace {

// Creates the application on the first call and hands out the same one afterwards, since Qt allows
// one per process. It is not deleted, so it outlives each test.
QApplication& App() {
  // QApplication keeps references to argc and argv, so they are static and live as long as it
  // does.
  static int argc = 1;
  static char name[] = "trust_ui_test";
  static char* argv[] = {name, nullptr};
  // The platform plugin is chosen while QApplication is constructed, so this has to come first. A
  // value that is already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(FileNotTrustedDialog, ShowsTheTemplateTextsAndClosesWithConfirm) {
  veska_test::TestRoot root;
  App();
  CFileNotTrustedDlg dialog;
  // show() does not block as the modal call does, so the controls can be examined from this same
  // function.
  dialog.show();
  dialog.InitDialogOnce();
  QApplication::processEvents();

  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("TAVRINオンラインアップデート for Norrel 管理ツール"));
  // The cast gives null both for a missing control and for one of another class, hence the ASSERT
  // before each use.
  auto* message = qobject_cast<QLabel*>(dialog.GetDlgItem(CFileNotTrustedDlg::IDC_MESSAGE));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->text(), QStringLiteral("ファイルの署名検証に失敗しました。"));
  auto* icon = qobject_cast<QLabel*>(dialog.GetDlgItem(CFileNotTrustedDlg::IDC_ERROR_ICON));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->pixmap().isNull());
  bool contact = false;
  for (QLabel* label : dialog.findChildren<QLabel*>())
    contact = contact || label->text() == QStringLiteral("コルヴェインサポートセンターにご連絡ください。");
  EXPECT_TRUE(contact);

  auto* ok = qobject_cast<QPushButton*>(dialog.GetDlgItem(IDOK));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), QStringLiteral("確認"));
  EXPECT_TRUE(ok->isEnabled());
  auto* faq = qobject_cast<QPushButton*>(dialog.GetDlgItem(CFileNotTrustedDlg::IDC_SUPPORT_FAQ));
  ASSERT_NE(faq, nullptr);
  EXPECT_EQ(faq->text(), QStringLiteral("この問題に関するサポートFAQを表示する"));
  EXPECT_FALSE(faq->isEnabled());
  // The button exists under its id but lies wholly outside the dialog's client area, so a user
  // neither sees nor reaches it.
  EXPECT_FALSE(dialog.rect().intersects(faq->geometry()));
  EXPECT_NE(CFileNotTrustedDlg::GetSupportPageUrl().find(L"/jp/links/veska/"), std::wstring::npos);

  EXPECT_TRUE(dialog.grab().save(
      QString::fromStdString((veska_test::ScreenshotDir() / "signature_failed_dialog.png").string())));
  dialog.close();
}

TEST(FileNotTrustedDialog, ConfirmEndsTheModalDialogWithOk) {
  veska_test::TestRoot root;
  App();
  // Queued before the modal call, the click runs once the dialog's own event loop spins. Without
  // it ShowSignatureFailedDialog would wait for a user.
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dlg = qobject_cast<CFileNotTrustedDlg*>(w)) {
        if (auto* ok = qobject_cast<QPushButton*>(dlg->GetDlgItem(IDOK))) ok->click();
      }
    }
  });
  EXPECT_EQ(ShowSignatureFailedDialog(0), IDOK);
}

// The owner of the dialog: the given window, else the application's main
// window (hidden, as always), else none.
TEST(FileNotTrustedDialog, WithoutAnOwnerTheMainWindowOwnsIt) {
  veska_test::TestRoot root;
  App();
  QWidget owner;
  const HWND ownerHwnd = platform::RegisterWindow(&owner);
  auto runShown = [](HWND given) {
    // The value 1 is a marker that is never dereferenced. It keeps "no visible dialog was found"
    // apart from nullptr, which means a dialog without a parent.
    QWidget* parent = reinterpret_cast<QWidget*>(1);
    QTimer::singleShot(0, [&parent] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dlg = qobject_cast<CFileNotTrustedDlg*>(w); dlg && dlg->isVisible()) {
          // The parent is read before the click, while the dialog still exists.
          parent = dlg->parentWidget();
          if (auto* ok = qobject_cast<QPushButton*>(dlg->GetDlgItem(IDOK))) ok->click();
        }
      }
    });
    EXPECT_EQ(ShowSignatureFailedDialog(given), IDOK);
    return parent;
  };

  EXPECT_EQ(runShown(0), nullptr);  // no main window yet
  {
    CKOVAManagerMainWindow main(std::make_unique<CRecordingTrayIconHost>());
    ASSERT_TRUE(main.Create());
    EXPECT_EQ(runShown(0), &main);
    EXPECT_EQ(runShown(ownerHwnd), &owner);
    EXPECT_FALSE(main.isVisible());  // the main window stays hidden
    // PostMessageW only queues the close, and sendPostedEvents delivers it now. The main object is
    // still alive at the next check, so the null owner results from closing it, not from
    // destroying it.
    PostMessageW(main.GetSafeHwnd(), WM_CLOSE, 0, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runShown(0), nullptr);  // closed: no longer the owner
  }
  // The handle is given up while the widget it stands for still exists.
  platform::UnregisterWindow(ownerHwnd);
}

}  // namespace
