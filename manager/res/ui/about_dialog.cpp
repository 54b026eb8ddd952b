/*
 * Shows the program's version in a box that is put together in two stages. The constructor creates
 * the widgets with a placeholder text, and OnInitDialog replaces it with the table's format filled
 * from GetFileVersion and GetVersionSuffix. Asking for the suffix that late matters, because a
 * virtual call made in the constructor would not reach a derived class's override.
 */
#include "manager/res/ui/about_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/ui/app_icon.h"
#include "manager/res/string_table.h"
#include "platform/strformat.h"

CAboutDialog::CAboutDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_ABOUTBOX));
  setWindowTitle(QString::fromStdWString(res::kAboutCaption));
  // Takes away the question-mark button that Qt can put in a dialog's title bar.
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* product = new QLabel(QString::fromStdWString(res::kAboutProductLine), this);
  auto* notice = new QLabel(QString::fromStdWString(res::kAboutNoticeLine), this);
  auto* version = new QLabel(QString::fromStdWString(res::kAboutVersionPlaceholder), this);
  SetControlId(version, IDC_VERSION);
  auto* ok = new QPushButton(QString::fromStdWString(res::kOkButton), this);
  SetControlId(ok, IDOK);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CAboutDialog::accept);

  auto* texts = new QVBoxLayout;
  texts->addWidget(product);
  texts->addWidget(notice);
  texts->addSpacing(8);
  texts->addWidget(version);
  texts->addStretch(1);
  auto* top = AppIconBeside(texts, this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  setMinimumSize(460, 180);
}

// A derived class can override this to add text after the version. This one empties whatever the
// caller passed in and returns the same string, so the suffix is blank.
std::wstring& CAboutDialog::GetVersionSuffix(std::wstring& out) {
  out.clear();
  return out;
}

std::wstring CAboutDialog::GetFileVersion() {
  return platform::Format(L"%d.%d.%d.%d", VESKA_VERSION_MAJOR, VESKA_VERSION_MINOR, VESKA_VERSION_PATCH,
                          VESKA_VERSION_TWEAK);
}

BOOL CAboutDialog::OnInitDialog() {
  setWindowIcon(LoadAppIcon());
  std::wstring suffix;
  GetVersionSuffix(suffix);
  std::wstring text = platform::Format(res::LoadString(IDS_VERSION_FORMAT).c_str(), GetFileVersion(), suffix);
  if (auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_VERSION))) label->setText(QString::fromStdWString(text));
  return TRUE;
}
