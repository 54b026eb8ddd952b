/*
 * Lets the user edit a fixed number of folder paths in a modal dialog and hands the result back to
 * the calling code. editTargets passes the current list in before DoModal; OnInitDialog copies it
 * from m_folders into the fields, the row buttons change the fields alone, and accept rebuilds
 * m_folders from them. Until OK, m_folders therefore holds the list that was passed in, and a
 * cancelled dialog writes nothing to the caller's vector.
 */
#include "manager/distribution/ui/set_distribution_target_directory_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/base/kova_app.h"
#include "common/ui/app_icon.h"
#include "manager/distribution/ui/folder_picker.h"
#include "manager/res/distribution_templates.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"

namespace {
QString Q(const std::wstring& text) { return QString::fromStdWString(text); }
}  // namespace

CSetDistributionTargetDirectoryDialog::CSetDistributionTargetDirectoryDialog(QWidget* parent)
    : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_SET_DISTRIBUTION_TARGET));
  setWindowTitle(Q(res::LoadString(IDS_APP_CAPTION)));
  setWindowIcon(LoadAppIcon());

  auto* grid = new QGridLayout;
  for (int i = 0; i < kMaxDistributionTargets; ++i) {
    auto* label = new QLabel(Q(res::kTargetFolderLabels[i]), this);
    auto* edit = new QLineEdit(this);
    SetControlId(edit, IDC_TARGET_FOLDER_EDIT1 + i);
    edit->setReadOnly(true);  // only "..." and "クリア" change a field
    edit->setMinimumWidth(320);
    label->setBuddy(edit);
    auto* browse = new QPushButton(Q(res::kTargetBrowseButton), this);
    SetControlId(browse, IDC_TARGET_FOLDER_BROWSE1 + i);
    // With autoDefault on, a focused row button would take over Enter; with it off here and on the
    // clear button, Enter in a row goes to OK.
    browse->setAutoDefault(false);
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    auto* clear = new QPushButton(Q(res::kTargetClearButton), this);
    SetControlId(clear, IDC_TARGET_FOLDER_CLEAR1 + i);
    clear->setAutoDefault(false);
    // i is captured by value, since the loop variable is gone by the time a button is clicked.
    connect(browse, &QPushButton::clicked, this, [this, i] { selectFolder(i); });
    connect(clear, &QPushButton::clicked, this, [this, i] { clearFolder(i); });
    grid->addWidget(label, i, 0);
    grid->addWidget(edit, i, 1);
    grid->addWidget(browse, i, 2);
    grid->addWidget(clear, i, 3);
    // The widgets belong to the dialog as their Qt parent; the arrays just point at them, with the
    // row number as index.
    m_edits[static_cast<std::size_t>(i)] = edit;
    m_clears[static_cast<std::size_t>(i)] = clear;
  }
  grid->setColumnStretch(1, 1);

  m_ok = new QPushButton(Q(res::kOkButton), this);
  SetControlId(m_ok, IDOK);
  m_ok->setDefault(true);
  auto* cancel = new QPushButton(Q(res::kCancelButton), this);
  SetControlId(cancel, IDCANCEL);
  connect(m_ok, &QPushButton::clicked, this, &CSetDistributionTargetDirectoryDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CSetDistributionTargetDirectoryDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Q(res::kTargetDialogText), this);
  text->setWordWrap(true);
  layout->addWidget(text);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

CSetDistributionTargetDirectoryDialog::~CSetDistributionTargetDirectoryDialog() = default;

// Has to come before OnInitDialog, which fills the fields; a later call leaves them as they are,
// and accept then overwrites it.
void CSetDistributionTargetDirectoryDialog::setTargetDirectories(const std::vector<std::wstring>& folders) {
  m_folders = folders;
}

bool CSetDistributionTargetDirectoryDialog::getTargetDirectories(std::vector<std::wstring>* folders) const {
  if (!folders) return false;
  *folders = m_folders;
  return true;
}

// Two folders fill fields 0 and 1 and blank the rest. Entries beyond the last field are not shown,
// and accept, which reads the fields, drops them.
BOOL CSetDistributionTargetDirectoryDialog::OnInitDialog() {
  for (int i = 0; i < kMaxDistributionTargets; ++i) {
    const bool given = i < static_cast<int>(m_folders.size());
    m_edits[static_cast<std::size_t>(i)]->setText(given ? Q(m_folders[static_cast<std::size_t>(i)]) : QString());
  }
  updateButtonStates();
  return TRUE;
}

// No text-change signal is connected, so a method that alters a field has to call this afterwards.
void CSetDistributionTargetDirectoryDialog::updateButtonStates() {
  bool any = false;
  for (int i = 0; i < kMaxDistributionTargets; ++i) {
    const bool filled = !m_edits[static_cast<std::size_t>(i)]->text().isEmpty();
    m_clears[static_cast<std::size_t>(i)]->setEnabled(filled);
    any = any || filled;
  }
  m_ok->setEnabled(any);
}

void CSetDistributionTargetDirectoryDialog::selectFolder(int index) {
  if (index < 0 || index >= kMaxDistributionTargets) return;
  QLineEdit* edit = m_edits[static_cast<std::size_t>(index)];
  const std::wstring current = edit->text().toStdWString();
  std::wstring chosen;
  // A negative result moves on to browseForFolder, 0 means that chosen holds the path, and a
  // positive one leaves the field alone.
  int result = SelectDialog(current, this, &chosen);
  if (result < 0) result = browseForFolder(this, current, &chosen);
  if (result != 0) return;  // cancelled: nothing changes
  edit->setText(Q(chosen));
  updateButtonStates();
}

// Empties the field in place: later rows do not move up, and accept closes the gap.
void CSetDistributionTargetDirectoryDialog::clearFolder(int index) {
  if (index < 0 || index >= kMaxDistributionTargets) return;
  m_edits[static_cast<std::size_t>(index)]->clear();
  updateButtonStates();
}

// Fields A, empty, C give the list A, C; duplicates are kept. The list is complete before the base
// class accept runs, because editTargets reads it as soon as DoModal returns.
void CSetDistributionTargetDirectoryDialog::accept() {
  if (!m_ok->isEnabled()) return;  // no folder at all cannot be confirmed
  m_folders.clear();
  for (QLineEdit* edit : m_edits) {
    if (!edit->text().isEmpty()) m_folders.push_back(edit->text().toStdWString());
  }
  CKOVAManagerBaseDialog::accept();
}

bool CDistributionTargetDialogEditor::editTargets(const std::vector<std::wstring>& current,
                                                  std::vector<std::wstring>* entered) {
  CSetDistributionTargetDirectoryDialog dialog(m_parent);
  dialog.setTargetDirectories(current);
  if (dialog.DoModal() != IDOK) return false;
  if (!dialog.getTargetDirectories(entered)) {
    LogError(L"[SetTargetDirWithDialog()] GetTargetDirectories Failed. err is %d", 2);
  }
  return true;
}

void CDistributionTargetDialogEditor::showWriteFailed() {
  ShowMessageBox(IDS_SET_TARGET_FAILED, m_parent, MB_ICONINFORMATION);
}
