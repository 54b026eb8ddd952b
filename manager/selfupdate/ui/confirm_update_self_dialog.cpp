/*
 * Builds the question whether to update now and fills it from a copy of the element. SetElement
 * must come before DoModal, which initialises the controls and then either records the dialog and
 * returns the recorded answer or shows it. The version is cut out of the element's name, and the
 * description has its escaped line breaks expanded before it goes into the read-only edit.
 */
#include "manager/selfupdate/ui/confirm_update_self_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/self_update_info.h"
#include "common/ui/app_icon.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"

CConfirmUpdateSelfDialog::CConfirmUpdateSelfDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_CONFIRM_UPDATESELF));
  setWindowTitle(QString::fromStdWString(res::kSelfUpdateDialogCaption));
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);

  auto* found = new QLabel(QString::fromStdWString(res::kConfirmUpdateSelfFound), this);
  auto* question = new QLabel(QString::fromStdWString(res::kConfirmUpdateSelfQuestion), this);
  auto* versionLabel = new QLabel(QString::fromStdWString(res::kConfirmUpdateSelfVersion), this);
  m_version = new QLabel(this);
  SetControlId(m_version, IDC_SELFUPDATE_VERSION);
  auto* infoLabel = new QLabel(QString::fromStdWString(res::kConfirmUpdateSelfInfo), this);
  m_description = new QPlainTextEdit(this);
  SetControlId(m_description, IDC_SELFUPDATE_DESCRIPTION);
  m_description->setReadOnly(true);
  // Without wrapping, the lines break only where the description says so; longer ones are reached
  // with the horizontal scroll bar.
  m_description->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  infoLabel->setBuddy(m_description);
  auto* yes = new QPushButton(QString::fromStdWString(res::kYesButton), this);
  SetControlId(yes, IDOK);
  yes->setDefault(true);
  auto* no = new QPushButton(QString::fromStdWString(res::kNoButton), this);
  SetControlId(no, IDCANCEL);
  connect(yes, &QPushButton::clicked, this, &CConfirmUpdateSelfDialog::accept);
  connect(no, &QPushButton::clicked, this, &CConfirmUpdateSelfDialog::reject);

  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(versionLabel);
  versionRow->addWidget(m_version, 1);
  auto* texts = new QVBoxLayout;
  texts->addWidget(found);
  texts->addWidget(question);
  texts->addSpacing(6);
  texts->addLayout(versionRow);
  auto* top = AppIconBeside(texts, this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(yes);
  buttons->addWidget(no);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(infoLabel);
  layout->addWidget(m_description, 1);
  layout->addLayout(buttons);
  setMinimumSize(460, 320);
}

CConfirmUpdateSelfDialog::~CConfirmUpdateSelfDialog() = default;

void CConfirmUpdateSelfDialog::SetElement(const CUpdateInfoElement& element) {
  m_element = element;
  // Tells OnInitDialog that m_element was really set; without it the version and the description
  // stay blank.
  m_hasElement = true;
}

void CConfirmUpdateSelfDialog::GetVersionText(const std::wstring& name, std::wstring& out) const {
  // The instruction file's rule, so that the dialog and the updater agree.
  CSelfUpdateInfo info;
  info.SetName(name.c_str());
  info.GetVersionText(out);
}

// Copies the text between the escapes and puts CR LF in place of each one. The result is never
// longer than the input, as four characters become two, so the one reserve is enough. With a, the
// escape, then b (six characters), the escape is found at 1, "a" and CR LF are written, from
// becomes 5 and the last append adds "b".
std::wstring CConfirmUpdateSelfDialog::ExpandLineBreaks(const std::wstring& description) {
  static const std::wstring kEscaped = L"\\r\\n";
  std::wstring out;
  out.reserve(description.size());
  std::size_t from = 0;
  for (std::size_t at; (at = description.find(kEscaped, from)) != std::wstring::npos; from = at + kEscaped.size()) {
    out.append(description, from, at - from);
    out += L"\r\n";
  }
  // Adds what follows the last escape, or the whole text when there was none. If the description
  // ends with an escape, from equals its size, which append accepts and adds nothing.
  out.append(description, from, std::wstring::npos);
  return out;
}

BOOL CConfirmUpdateSelfDialog::OnInitDialog() {
  setWindowIcon(LoadAppIcon());
  if (m_hasElement) {
    std::wstring version;
    GetVersionText(m_element.GetName(), version);
    m_version->setText(QString::fromStdWString(version));
    // The edit control shows CR LF as one line break.
    QString text = QString::fromStdWString(ExpandLineBreaks(m_element.GetDescription()));
    // Covers the expanded escapes as well as real CR LF pairs that the description already held.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_description->setPlainText(text);
  }
  return TRUE;
}

int CConfirmUpdateSelfDialog::DoModal() {
  // Must come before the recording, which reads the version back from the label that OnInitDialog
  // fills.
  InitDialogOnce();
  int answer = IDOK;
  if (RecordDialogInsteadOfShowing(IDD_CONFIRM_UPDATESELF, windowTitle().toStdWString(),
                                   L"version=" + m_version->text().toStdWString(), IDOK, &answer)) {
    return answer;
  }
  return CKOVAManagerBaseDialog::DoModal();
}
