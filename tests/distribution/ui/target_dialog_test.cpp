// The delivery-folder dialog (template 146) and its folder picker: the
// fields filled from the list, the button rules, "..." with the real folder
// dialog (opened at the field's folder; a pick replaces the field, a cancel
// changes nothing), "クリア", OK compacting the list, and the whole edit
// through CDistributionTargetManager: cancel, change, and a failed write
// with message 134.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>

#include "common/base/result_codes.h"
#include "distribution/ui/dialog_test_support.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/ui/set_distribution_target_directory_dialog.h"
#include "platform/codepage.h"
#include "support/test_app.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using namespace distribution_ui_test;
using Folders = std::vector<std::wstring>;

std::wstring W(const fs::path& p) { return platform::FromUtf8(p.string()); }

class TargetDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veska_ui_test::App();
    // The folder dialog keeps its history in the user's Qt settings: here,
    // below the test's root.
    const QString config = QString::fromStdString((root_.path() / "config").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
  }

  static QLineEdit* Edit(const QWidget& d, int i) { return Control<QLineEdit>(d, 1027 + i); }
  static QPushButton* Browse(const QWidget& d, int i) { return Control<QPushButton>(d, 1032 + i); }
  static QPushButton* Clear(const QWidget& d, int i) { return Control<QPushButton>(d, 1037 + i); }
  static Folders Fields(const QWidget& d) {
    Folders out;
    for (int i = 0; i < 5; ++i) out.push_back(Edit(d, i)->text().toStdWString());
    return out;
  }
  static std::vector<bool> ClearStates(const QWidget& d) {
    std::vector<bool> out;
    for (int i = 0; i < 5; ++i) out.push_back(Clear(d, i)->isEnabled());
    return out;
  }
  // Answers the next folder dialog with answer(dialog) once it is up.
  void OnFolderDialog(std::function<void(QFileDialog*)> answer) {
    auto* timer = new QTimer(&guard_);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
      if (auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        answer(picker);
      }
    });
    timer->start(20);
  }

  // Types the folder's path into the folder dialog's name field and
  // confirms it, as a person would.
  static void Pick(QFileDialog* picker, const fs::path& folder) {
    const QString path = QString::fromStdString(folder.string());
    auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* view = picker->findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_TRUE(name && view);
    EXPECT_TRUE(veska_ui_test::WaitFor(
        [&] {
          if (picker->selectedFiles() == QStringList{path}) return true;
          view->clearSelection();
          name->setText(path);
          return false;
        },
        20000))
        << picker->selectedFiles().join(QLatin1Char('|')).toStdString();
    QMetaObject::invokeMethod(picker, "accept");
  }

  veska_test::TestRoot root_;
  veska_test::TestApp app_;
  QObject guard_;
};

TEST_F(TargetDialogTest, FieldsAndButtonsFollowTheList) {
  const struct {
    const char* name;
    Folders given;
    Folders shown;
  } cases[] = {
      {"none", {}, {L"", L"", L"", L"", L""}},
      {"two", {L"/srv/a", L"/srv/b"}, {L"/srv/a", L"/srv/b", L"", L"", L""}},
      {"seven", {L"/1", L"/2", L"/3", L"/4", L"/5", L"/6", L"/7"}, {L"/1", L"/2", L"/3", L"/4", L"/5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSetDistributionTargetDirectoryDialog dialog;
    dialog.setTargetDirectories(c.given);
    dialog.show();
    EXPECT_EQ(Fields(dialog), c.shown);
    std::vector<bool> filled;
    for (const auto& f : c.shown) filled.push_back(!f.empty());
    EXPECT_EQ(ClearStates(dialog), filled);
    EXPECT_EQ(Control<QPushButton>(dialog, IDOK)->isEnabled(), !c.given.empty());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Edit(dialog, i)->isReadOnly());
  }
}

TEST_F(TargetDialogTest, ClearingAndConfirmingGiveTheCompactedList) {
  CSetDistributionTargetDirectoryDialog dialog;
  dialog.setTargetDirectories({L"/srv/a", L"/srv/b", L"/srv/c"});
  dialog.show();
  Clear(dialog, 0)->click();
  EXPECT_EQ(Fields(dialog), (Folders{L"", L"/srv/b", L"/srv/c", L"", L""}));
  EXPECT_EQ(ClearStates(dialog), (std::vector<bool>{false, true, true, false, false}));
  EXPECT_TRUE(Control<QPushButton>(dialog, IDOK)->isEnabled());
  Control<QPushButton>(dialog, IDOK)->click();
  EXPECT_EQ(dialog.result(), IDOK);
  Folders entered;
  ASSERT_TRUE(dialog.getTargetDirectories(&entered));
  EXPECT_EQ(entered, (Folders{L"/srv/b", L"/srv/c"}));

  // With every field cleared OK is disabled; only cancel is left.
  CSetDistributionTargetDirectoryDialog empty;
  empty.setTargetDirectories({L"/srv/a"});
  empty.show();
  Clear(empty, 0)->click();
  EXPECT_FALSE(Control<QPushButton>(empty, IDOK)->isEnabled());
  EXPECT_FALSE(Clear(empty, 0)->isEnabled());
}

// "..." opens the folder dialog at the field's folder (its parent, with the
// folder chosen); a pick replaces the field, a cancel leaves it.
TEST_F(TargetDialogTest, TheFolderPickerOpensAtTheFieldsFolderAndCancelChangesNothing) {
  const fs::path shares = root_.path() / "shares";
  const fs::path current = shares / "current";
  const fs::path other = shares / "other";
  fs::create_directories(current);
  fs::create_directories(other);
  CSetDistributionTargetDirectoryDialog dialog;
  dialog.setTargetDirectories({W(current)});
  dialog.show();

  QString openedIn;
  QStringList preselected;
  OnFolderDialog([&](QFileDialog* picker) {
    openedIn = picker->directory().absolutePath();
    preselected = picker->selectedFiles();
    picker->reject();
  });
  Browse(dialog, 0)->click();
  EXPECT_EQ(openedIn.toStdString(), shares.string());
  ASSERT_FALSE(preselected.isEmpty());
  EXPECT_EQ(QDir::cleanPath(preselected.front()).toStdString(), current.string());
  EXPECT_EQ(Fields(dialog)[0], W(current)) << "cancel changed the field";

  // A pick into the empty second field enables its clear button.
  OnFolderDialog([&](QFileDialog* picker) {
    Pick(picker, other);
  });
  Browse(dialog, 1)->click();
  EXPECT_EQ(Fields(dialog), (Folders{W(current), W(other), L"", L"", L""}));
  EXPECT_EQ(ClearStates(dialog), (std::vector<bool>{true, true, false, false, false}));
  SaveScreenshot(dialog, "delivery_folder_dialog.png");
}

// The whole edit from the options menu: cancel writes nothing (29); OK with
// another order is a change; a settings file that cannot be written shows
// message 134 and reports 33.
TEST_F(TargetDialogTest, EditingThroughTheManagerWritesOrReportsTheFailure) {
  const MessageBoxLog boxes(root_.path() / "boxes.log");
  const Folders initial = {L"/srv/a", L"/srv/b"};
  CDistributionTargetManager targets;
  ASSERT_EQ(targets.WriteTarget(nullptr, &initial), 0);
  QWidget owner;
  CDistributionTargetDialogEditor editor(&owner);

  const struct {
    const char* name;
    std::function<void(QWidget*)> answer;
    std::function<void()> arrange;
    int result;
    int changed;
    Folders stored;
    bool message;
  } cases[] = {
      {"cancel", [](QWidget* d) { Control<QPushButton>(*d, IDCANCEL)->click(); }, [] {}, kResultDialogCancelled, 0,
       {L"/srv/a", L"/srv/b"}, false},
      {"unchanged", [](QWidget* d) { Control<QPushButton>(*d, IDOK)->click(); }, [] {}, 0, 0, {L"/srv/a", L"/srv/b"},
       false},
      {"first cleared",
       [](QWidget* d) {
         Control<QPushButton>(*d, 1037)->click();
         Control<QPushButton>(*d, IDOK)->click();
       },
       [] {}, 0, 1, {L"/srv/b"}, false},
      {"file cannot be written",
       [this](QWidget* d) {
         // The list reads empty now: a folder is picked into the first field.
         OnFolderDialog([this](QFileDialog* picker) {
           Pick(picker, root_.path() / "picked");
         });
         Control<QPushButton>(*d, 1032)->click();
         Control<QPushButton>(*d, IDOK)->click();
       },
       [this] {
         fs::create_directories(root_.path() / "picked");
         std::wstring file;
         app_.GetManagerSettingsFilePath(file);
         fs::remove_all(platform::ToUtf8(file));
         fs::create_directories(platform::ToUtf8(file));  // a folder where the file should be
       },
       kResultSettingsWriteFailed, 0, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto* timer = new QTimer(&guard_);
    QObject::connect(timer, &QTimer::timeout, [timer, &c] {
      if (auto* d = qobject_cast<CSetDistributionTargetDirectoryDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        c.answer(d);
      }
    });
    timer->start(20);
    CDistributionTargetManager manager;
    int changed = -1;
    EXPECT_EQ(manager.SetTargetDirWithDialog(&editor, &changed), c.result);
    EXPECT_EQ(changed, c.changed);
    CDistributionTargetManager reread;
    reread.loadTargets(nullptr);
    EXPECT_EQ(reread.targets(), c.stored);
    const bool shown = boxes.Text().find(U8(L"配信先の設定に失敗しました。")) != std::string::npos;
    EXPECT_EQ(shown, c.message) << boxes.Text();
    if (c.message) {
      EXPECT_NE(boxes.Text().find("style=0x40"), std::string::npos);
    }
  }
}

}  // namespace
