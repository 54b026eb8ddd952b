/*
 * Builds the dialog that reports a completed update together with its version. The constructor
 * creates the widgets and layouts but leaves the version label empty; OnInitDialog fills it from
 * m_version, so that member must be set before then. Pressing OK ends the dialog with IDOK.
 */
#include "updater/ui/complete_update_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/ui/app_icon.h"
#include "updater/res/updater_strings.h"

CCompleteUpdateDialog::CCompleteUpdateDialog(QWidget* parent) : CSelfUpdaterBaseDialog(parent) {
  setWindowTitle(QString::fromStdWString(updater_res::kCompleteCaption));
  // The program's icon 128, in the title bar and beside the text.
  setWindowIcon(LoadAppIcon());
  // The object name is the template number as text, "129".
  setObjectName(QString::number(IDD_COMPLETE_UPDATE));

  auto* icon = new QLabel(this);
  icon->setPixmap(LoadAppIcon().pixmap(32, 32));
  SetControlId(icon, IDI_UPDATER);
  auto* text = new QLabel(QString::fromStdWString(updater_res::kCompleteText), this);
  auto* versionCaption = new QLabel(QString::fromStdWString(updater_res::kCompleteVersionLabel), this);
  m_versionLabel = new QLabel(this);
  SetControlId(m_versionLabel, IDC_COMPLETE_VERSION);

  auto* ok = new QPushButton(QString::fromStdWString(updater_res::kOkButton), this);
  ok->setDefault(true);
  SetControlId(ok, IDOK);
  connect(ok, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });

  auto* texts = new QGridLayout;
  // The message spans both columns; the version caption and its value share the row below.
  texts->addWidget(text, 0, 0, 1, 2);
  texts->addWidget(versionCaption, 1, 0);
  texts->addWidget(m_versionLabel, 1, 1);
  // Spare width goes to the value's column, which keeps the value next to its caption.
  texts->setColumnStretch(1, 1);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* buttons = new QHBoxLayout;
  // The stretch before the button pushes OK to the far end of the row.
  buttons->addStretch(1);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
}

BOOL CCompleteUpdateDialog::OnInitDialog() {
  m_versionLabel->setText(QString::fromStdWString(m_version));
  return TRUE;
}
