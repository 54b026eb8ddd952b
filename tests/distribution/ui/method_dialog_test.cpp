// The distribution-method dialog (template 149) and the "applying settings"
// dialog (150): the stored method shown, cancel writing nothing, and OK
// storing the choice and copying VESKACommonSettings.ini into every delivery
// folder while 150 is up, then message 138 or 139.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "common/base/settings.h"
#include "distribution/ui/dialog_test_support.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/ui/set_distribution_method_dialog.h"
#include "platform/codepage.h"
#include "platform/profile.h"
#include "support/test_app.h"
#include "support/test_files.h"
#include "support/test_root.h"

namespace {

// Calls back for every widget that is shown while it lives.
class ShowWatcher : public QObject {
 public:
  explicit ShowWatcher(std::function<void(QWidget*)> onShow) : m_onShow(std::move(onShow)) {
    qApp->installEventFilter(this);
  }
  ~ShowWatcher() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) m_onShow(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  std::function<void(QWidget*)> m_onShow;
};

namespace fs = std::filesystem;
using namespace distribution_ui_test;
using Folders = std::vector<std::wstring>;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

class MethodDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veska_ui_test::App();
    CCommonSettingsManager settings;
    std::wstring file;
    settings.GetSettingsFilePath(file);
    common_ = fs::path(platform::ToUtf8(file));
    fs::create_directories(common_.parent_path());
  }
  // The stored DistributionMethod text ("" when missing).
  std::wstring Stored() const {
    return platform::GetProfileString(L"CommonSettings", L"DistributionMethod", L"", W(common_));
  }
  void Store(const wchar_t* value) const {
    ASSERT_TRUE(WritePrivateProfileStringW(L"CommonSettings", L"DistributionMethod", value, W(common_).c_str()));
  }
  static QRadioButton* Radio(const QWidget& d, int id) { return Control<QRadioButton>(d, id); }

  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  fs::path common_;
  QObject guard_;
};

TEST_F(MethodDialogTest, ShowsTheStoredMethodAndCancelWritesNothing) {
  const struct {
    const wchar_t* stored;  // null: no value
    bool internet;
  } cases[] = {{nullptr, false}, {L"0", false}, {L"1", true}, {L"5", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? U8(c.stored) : "missing");
    fs::remove(common_);
    if (c.stored) Store(c.stored);
    CSetDistributionMethodDialog dialog;
    QTimer::singleShot(0, &dialog, [&] { Control<QPushButton>(dialog, IDCANCEL)->click(); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(Radio(dialog, 1040)->isChecked(), c.internet);
    EXPECT_EQ(Radio(dialog, 1039)->isChecked(), !c.internet);
    EXPECT_EQ(dialog.getMethod(), c.internet ? 1 : 0);
    EXPECT_EQ(Stored(), c.stored ? c.stored : L"");
  }
  CSetDistributionMethodDialog dialog;
  EXPECT_EQ(dialog.windowTitle().toStdWString(), L"アップデートモジュールの配信方法");
  EXPECT_EQ(Radio(dialog, 1039)->text().toStdWString(), L"共有フォルダーにアップデートモジュールを配信する(&D)");
  EXPECT_EQ(Radio(dialog, 1040)->text().toStdWString(), L"共有フォルダ－のアップデートモジュールを利用しない(&N)");
  ASSERT_NE(dialog.findChild<QGroupBox*>(), nullptr);
  EXPECT_EQ(dialog.findChild<QGroupBox*>()->title().toStdWString(),
            L"アップデートモジュールの配信方法を選択してください");
  dialog.show();
  SaveScreenshot(dialog, "distribution_method_dialog.png");
}

// OK stores the choice (0 or 1, never another number) and copies the file
// into every folder while dialog 150 is up; the result message is 138 when
// every folder was served (also with none), 139 with the warning icon when
// one failed (its parent is missing) while the others were still served.
TEST_F(MethodDialogTest, ConfirmStoresTheChoiceAndCopiesTheFileIntoEveryFolder) {
  const MessageBoxLog boxes(root_.path() / "boxes.log");
  const fs::path shares = root_.path() / "shares";
  fs::create_directories(shares / "one");
  const struct {
    const char* name;
    const wchar_t* stored;
    int choose;  // radio id clicked before OK
    Folders folders;
    std::wstring stored_after;
    const wchar_t* message;
    const char* style;
  } cases[] = {
      {"one folder unreachable", L"0", 1040,
       {W(shares / "one"), W(shares / "missing" / "two"), W(shares / "three")}, L"1",
       L"設定を共有フォルダ－に反映できませんでした。共有フォルダ－の設定を確認の上、もう一度実行してください。", "0x30"},
      {"stored 5 becomes 0", L"5", 0, {W(shares / "one")}, L"0", L"設定の反映が終わりました。", "0x40"},
      {"no folder", L"1", 0, {}, L"1", L"設定の反映が終わりました。", "0x40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.stored);
    CDistributionTargetManager targets;
    targets.loadTargets(nullptr);
    ASSERT_EQ(targets.WriteTarget(nullptr, &c.folders), 0);
    const std::size_t boxesBefore = boxes.Text().size();
    // Dialog 150 is caught as it is shown, however short the copy is.
    std::vector<std::wstring> settingsTexts;
    ShowWatcher shows([&](QWidget* shown) {
      if (shown->objectName() != QStringLiteral("150")) return;
      std::wstring text;
      for (QLabel* label : shown->findChildren<QLabel*>()) text += label->text().toStdWString();
      settingsTexts.push_back(text);
    });
    CSetDistributionMethodDialog dialog;
    QTimer::singleShot(0, &dialog, [&] {
      if (c.choose) Radio(dialog, c.choose)->click();
      Control<QPushButton>(dialog, IDOK)->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(Stored(), c.stored_after);
    const std::string box = boxes.Text().substr(boxesBefore);
    EXPECT_NE(box.find(U8(c.message)), std::string::npos) << box;
    EXPECT_NE(box.find(std::string("style=") + c.style), std::string::npos) << box;
    EXPECT_NE(box.find(U8(L"TAVRIN オンラインアップデート for Norrel 管理ツール")), std::string::npos) << box;
    EXPECT_EQ(std::count(box.begin(), box.end(), '\n'), 1) << "one message";
    EXPECT_EQ(settingsTexts, std::vector<std::wstring>{L"設定を反映中です。"}) << "dialog 150, once, with its text";
    const auto common = veska_test::ReadBytes(common_);
    for (const std::wstring& folder : c.folders) {
      const fs::path copy = fs::path(platform::ToUtf8(folder)) / "VESKACommonSettings.ini";
      if (folder.find(L"missing") != std::wstring::npos) {
        EXPECT_FALSE(fs::exists(copy));
      } else {
        EXPECT_EQ(veska_test::ReadBytes(copy), common) << copy;
      }
    }
  }
}

// Dialog 150: its text only; WM_CLOSE or Escape ends it. Escape while the
// settings are applied ends both dialogs; the folders are still served.
TEST_F(MethodDialogTest, TheSettingsDialogEndsOnCloseOrEscape) {
  {
    CDistributeSettingsDialog dialog;
    dialog.show();
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(dialog.findChild<QLabel*>()->text().toStdWString(), L"設定を反映中です。");
    SaveScreenshot(dialog, "distribute_settings_dialog.png");
    QTimer::singleShot(0, &dialog, [&] { Deliver(&dialog, WM_CLOSE); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  }
  const MessageBoxLog boxes(root_.path() / "boxes.log");
  const fs::path share = root_.path() / "share";
  const Folders folders = {W(share)};
  CDistributionTargetManager targets;
  ASSERT_EQ(targets.WriteTarget(nullptr, &folders), 0);
  {
    CSetDistributionMethodDialog dialog;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal->objectName() == QStringLiteral("150")) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &escape);
      }
    });
    watch.start(1);
    QTimer::singleShot(0, &dialog, [&] { Control<QPushButton>(dialog, IDOK)->click(); });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.settingsDialog(), nullptr);
  }
  // The dialog waited for its thread when it went away.
  EXPECT_TRUE(fs::exists(share / "VESKACommonSettings.ini"));
}

}  // namespace
