// Renewgate's parts in one process: the checks of an instruction file, the
// record of an installed update, and the completion dialog on real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <ctime>
#include <string>

#include "common/base/registry_keys.h"
#include "common/ui/app_icon.h"
#include "platform/registry.h"
#include "support/scoped_time_zone.h"
#include "support/screenshots.h"
#include "support/test_root.h"
#include "updater/installed_update_record.h"
#include "updater/res/updater_strings.h"
#include "updater/self_update_instructions.h"
#include "updater/ui/complete_update_dialog.h"

namespace {

// Drives the update's check, record and dialog directly in one process. Accepted() builds
// instructions that the check lets through. The first test spoils one field of them at a time, and
// the second writes them to the registry and reads the values back. The dialog test needs no
// instructions: it opens the dialog under a QApplication and looks at its labels, icons and
// button.
CSelfUpdateInfo Accepted() {
  CSelfUpdateInfo info;
  info.SetName(L"TAVRINオンラインアップデート for Norrel 管理ツール (2.0.0.0)");
  info.SetInstallerPath(L"/var/lib/Corvane/TavrinOnlineUpdateNR/Manager/Downloaded Files/00020000000000a1/Setup.exe");
  info.SetArgs(L"/S /N");
  info.SetId(0x00020000000000a1ULL);
  info.SetKey(L"veskamanager");
  info.SetCaption(L"管理ツール");
  info.SetPackagePath(L"/home/admin/.local/share/x/Downloaded Files/00020000000000a1.exe");
  return info;
}

// Exactly one field differs from Accepted() in each refused case, so a wrong result points at the
// rule for that field. The comparisons turn out to be exact: a trailing blank in the key, "/s /n"
// for "/S /N" and "setup.exe" for "Setup.exe" are all refused.
TEST(SelfUpdateInstructions, EveryFieldIsChecked) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(CSelfUpdateInfo&);
    bool accepted;
  } cases[] = {
      {"as the tool writes it", [](CSelfUpdateInfo&) {}, true},
      {"a name without version", [](CSelfUpdateInfo& i) { i.SetName(L"管理ツール"); }, true},
      {"key of another product", [](CSelfUpdateInfo& i) { i.SetKey(L"tavrinpro"); }, false},
      {"key with a blank", [](CSelfUpdateInfo& i) { i.SetKey(L"veskamanager "); }, false},
      {"arguments in other case", [](CSelfUpdateInfo& i) { i.SetArgs(L"/s /n"); }, false},
      {"arguments with more", [](CSelfUpdateInfo& i) { i.SetArgs(L"/S /N ; rm -rf /"); }, false},
      {"installer of another name", [](CSelfUpdateInfo& i) { i.SetInstallerPath(L"/x/setup.exe"); }, false},
      {"installer folder only", [](CSelfUpdateInfo& i) { i.SetInstallerPath(L"/x/"); }, false},
      {"id 0", [](CSelfUpdateInfo& i) { i.SetId(0); }, false},
      {"control character in the name", [](CSelfUpdateInfo& i) { i.SetName(L"a\x1b[2Jb (1.0)"); }, false},
      {"control character in the caption", [](CSelfUpdateInfo& i) { i.SetCaption(L"a\tb"); }, false},
      {"control character in the package", [](CSelfUpdateInfo& i) { i.SetPackagePath(L"/x/a\nb.exe"); }, false},
      {"relative package", [](CSelfUpdateInfo& i) { i.SetPackagePath(L"x.exe"); }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's change can't carry over into the next.
    CSelfUpdateInfo info = Accepted();
    c.change(info);
    // A null refusal means accepted; comparing that with the expected flag lets one line cover
    // both outcomes, and c.what names the failing case.
    EXPECT_EQ(SelfUpdateInstructionsRefusal(info) == nullptr, c.accepted) << c.what;
  }
}

TEST(InstalledUpdateRecord, KeyTimeAndOverwrite) {
  veska_test::TestRoot root;
  // POSIX TZ strings count west as positive, so "JST-9" is nine hours ahead of UTC. That makes
  // time 0 read 09:00 below.
  veska_test::ScopedTimeZone tz("JST-9");
  EXPECT_EQ(InstalledUpdateRecordKey(L"veskamanager", L"00020000000000a1"),
            L"SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\UpdateInfoKey\\veskamanager\\ID\\00020000000000a1");
  EXPECT_EQ(FormatInstallTime(0), L"1970.01.01 09:00");
  // Nine hours on is 08:59:59 on New Year's Day: the date crosses the year, and the seconds are
  // cut off, not rounded up to 09:00.
  EXPECT_EQ(FormatInstallTime(1767225599), L"2026.01.01 08:59");  // 2025-12-31 23:59:59 UTC

  // The last part is the id from Accepted() as 16 hex digits, so it must change along with that
  // id.
  const std::wstring key = std::wstring(kInstalledSelfUpdateRecordsKey) + L"\\00020000000000a1";
  CSelfUpdateInfo info = Accepted();
  EXPECT_EQ(WriteInstalledUpdateRecord(info, 0), 0);
  info.SetCaption(L"二回目");
  // Same id, so this goes to the key of the first write. 86400 is one day, hence 1970.01.02 09:00
  // below; the first write's stamp would show 1970.01.01.
  EXPECT_EQ(WriteInstalledUpdateRecord(info, 86400), 0);
  std::wstring caption, stamp;
  DWORD type = 0;
  // ASSERT ends the test here if the read fails, since the comparisons below would only see empty
  // strings.
  ASSERT_EQ(platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"CaptionName", &caption), ERROR_SUCCESS);
  ASSERT_EQ(platform::RegReadString(HKEY_LOCAL_MACHINE, key, L"TimeStamp", &stamp), ERROR_SUCCESS);
  EXPECT_EQ(caption, L"二回目");
  EXPECT_EQ(stamp, L"1970.01.02 09:00");
  // Read once more as a raw value, because the string read doesn't hand back the stored type.
  platform::RegValue value;
  ASSERT_EQ(platform::RegReadValue(HKEY_LOCAL_MACHINE, key, L"TimeStamp", &value), ERROR_SUCCESS);
  type = value.type;
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

// The application object must exist before the first widget and outlive both dialogs. It also
// keeps references to argc and argv, which are therefore locals declared ahead of it.
TEST(CompleteUpdateDialog, TemplateAndVersion) {
  int argc = 1;
  char name[] = "updater_test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The empty version checks that its field may stay blank while the caption beside it is still
  // shown.
  for (const wchar_t* version : {L"2.0.0.0", L""}) {
    CCompleteUpdateDialog dialog;
    dialog.SetVersionText(version);
    dialog.show();
    // Handles the events queued by show() before the widgets are examined.
    QApplication::processEvents();
    // Two blanks follow "Norrel" here, whereas the name in Accepted() has one.
    EXPECT_EQ(dialog.windowTitle().toStdWString(), L"TAVRINオンラインアップデート for Norrel  管理ツール");
    auto* label = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_COMPLETE_VERSION));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdWString(), version);
    // The loop ORs every label into these flags, so neither the order nor the number of labels
    // matters.
    bool hasText = false, hasVersionLabel = false;
    for (QLabel* l : dialog.findChildren<QLabel*>()) {
      hasText |= l->text().toStdWString() == L"TAVRINオンラインアップデート for Norrel  管理ツールを更新しました。";
      hasVersionLabel |= l->text().toStdWString() == L"バージョン：";
    }
    EXPECT_TRUE(hasText);
    EXPECT_TRUE(hasVersionLabel);
    // The icon beside the text (control 128) and in the title bar is the
    // program's icon 128, not the style's information icon.
    auto* icon = qobject_cast<QLabel*>(dialog.GetDlgItem(128));
    ASSERT_NE(icon, nullptr);
    // All images are brought to one pixel format, so that the comparisons are about pixels and not
    // about how each was stored.
    const QImage shown = icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage program = LoadAppIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage information = dialog.style()
                                   ->standardIcon(QStyle::SP_MessageBoxInformation)
                                   .pixmap(32, 32)
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown, program);
    EXPECT_NE(shown, information);
    EXPECT_EQ(dialog.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32), program);
    auto* ok = qobject_cast<QPushButton*>(dialog.GetDlgItem(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text().toStdWString(), L"OK");
    EXPECT_TRUE(ok->isDefault());
    // Saved only in the pass with a version, so the blank one doesn't overwrite the picture.
    if (*version) dialog.grab().save(QString::fromStdString((veska_test::ScreenshotDir() / "updater_complete_129.png").string()));
    // click() runs the connected slots before it returns, so the result can be read without an
    // event loop.
    ok->click();
    EXPECT_EQ(dialog.result(), IDOK);
  }
}

}  // namespace
