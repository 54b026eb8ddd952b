/*
 * Runs the package download on a worker thread and shows its progress. The worker's reports arrive
 * as window messages in OnWindowMessage, which moves the bar, notes an error message or closes the
 * dialog. Success ends in accept with the path already fetched, while a failure posts IDCANCEL
 * after setting m_errorMessageId. The thread is created with the dialog and is stopped before the
 * dialog goes away.
 */
#include "manager/selfupdate/ui/download_self_update_module_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/ui/app_icon.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/show_message_box.h"
#include "manager/selfupdate/self_update_module_download.h"
#include "platform/strformat.h"

CDownloadSelfUpdateModuleDialog::CDownloadSelfUpdateModuleDialog(QWidget* parent) : CWorkerProgressDialog(parent) {
  setObjectName(QString::number(IDD_DOWNLOAD_SELFUPDATE));
  setWindowTitle(QString::fromStdWString(res::kSelfUpdateDialogCaption));
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowStaysOnTopHint);
  auto* text = new QLabel(QString::fromStdWString(res::kDownloadSelfUpdateText), this);
  m_products = new QLabel(this);
  SetControlId(m_products, IDC_SELFUPDATE_PRODUCTS);
  m_progress = new QProgressBar(this);
  SetControlId(m_progress, IDC_SELFUPDATE_PROGRESS);
  m_progress->setTextVisible(false);
  m_bytes = new QLabel(this);
  SetControlId(m_bytes, IDC_SELFUPDATE_BYTES);
  m_bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* cancel = new QPushButton(QString::fromStdWString(res::kAbortButton), this);
  SetControlId(cancel, IDCANCEL);
  connect(cancel, &QPushButton::clicked, this, &CDownloadSelfUpdateModuleDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(m_products);
  layout->addWidget(m_progress);
  layout->addWidget(m_bytes);
  layout->addLayout(buttons);
  setMinimumWidth(400);
  m_thread = MakeWorker<CDownloadSelfUpdateModuleThread>();
}

CDownloadSelfUpdateModuleDialog::~CDownloadSelfUpdateModuleDialog() {
  // Open questions are given up first: a worker still waiting for an answer could not get one from
  // a dialog that is itself waiting for the thread to end.
  AbandonQuestions();
  m_thread.reset();  // stops and waits for the thread
}

// Inserts commas from the right, so the positions still to come are not shifted. 1234567 has seven
// digits: at is 4, then 1, giving 1,234,567, and stops at -2. For 123456 it stops at 0, which
// avoids a leading comma. The index is signed because one or two digits make it negative from the
// start.
std::wstring CDownloadSelfUpdateModuleDialog::FormatGrouped(unsigned long long value) {
  std::wstring digits = std::to_wstring(value);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, 1, L',');
  return digits;
}

int CDownloadSelfUpdateModuleDialog::DoModal() {
  int ignored = 0;
  // Only leaves a record; the answer is ignored and the dialog runs in either case, since the
  // download itself depends on it.
  RecordDialogInsteadOfShowing(IDD_DOWNLOAD_SELFUPDATE, windowTitle().toStdWString(),
                               L"products=" + m_element.GetProductNames(), IDOK, &ignored);
  return CWorkerProgressDialog::DoModal();
}

BOOL CDownloadSelfUpdateModuleDialog::OnInitDialog() {
  setWindowIcon(LoadAppIcon());
  m_products->setText(QString::fromStdWString(m_element.GetProductNames()));
  m_bytes->clear();
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  StartWorkerLater();
  return TRUE;
}

void CDownloadSelfUpdateModuleDialog::StartDownload() {
  if (!m_thread) {
    m_errorMessageId = IDS_UPDATEMODULE_DOWNLOAD_FAILED;
    // Posted rather than closed directly, so the close takes the same way through OnWindowMessage
    // as other commands.
    PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    return;
  }
  m_thread->SetElement(m_element);
  StartObservedWorker(m_thread.get());
}

void CDownloadSelfUpdateModuleDialog::OnDownloadProgress(WPARAM totalParam, LPARAM receivedParam) {
  const int position = ProgressPercent(totalParam, receivedParam);
  // The byte text changes only together with the percentage, which spares a repaint for each
  // report. As the bar starts at 0, the text stays empty until the position first leaves 0.
  if (m_progress->value() == position) return;
  auto total = static_cast<std::uint32_t>(totalParam);
  const auto received = static_cast<std::uint32_t>(receivedParam);
  // Keeps the second figure from falling below the first when the reported total is too small. A
  // total of 1024 with 2048 received shows 2 KB / 2 KB.
  if (total < received) total = received;
  m_progress->setValue(position);
  m_bytes->setText(QString::fromStdWString(
      platform::Format(L"%s KB / %s KB", FormatGrouped(received / 1024), FormatGrouped(total / 1024))));
}

void CDownloadSelfUpdateModuleDialog::OnPostError(int result) {
  m_errorMessageId = SelfUpdateDownloadMessageId(result);
  // Some results map to no message, such as a cancel. One that arrives here as an error still gets
  // the general failure text, so m_errorMessageId is never 0 after this.
  if (m_errorMessageId == 0) m_errorMessageId = IDS_UPDATEMODULE_DOWNLOAD_FAILED;
  PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
}

void CDownloadSelfUpdateModuleDialog::OnFileUntrusted() {
  int ignored = 0;
  if (RecordDialogInsteadOfShowing(CFileNotTrustedDlg::IDD, CFileNotTrustedDlg::kCaption,
                                   std::wstring(L"text=") + CFileNotTrustedDlg::kMessage, IDOK, &ignored)) {
    // The administrator who read dialog 154 cancels the download dialog.
    PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
    return;
  }
  ShowSignatureFailedDialog(GetSafeHwnd());
}

// The order matters: questions are abandoned, then Cancel ends the download and waits for the
// thread, and only then does the base class close the dialog.
void CDownloadSelfUpdateModuleDialog::reject() {
  AbandonQuestions();
  if (m_thread) m_thread->Cancel();
  CWorkerProgressDialog::reject();
}

void CDownloadSelfUpdateModuleDialog::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KOVAMANAGER_DOWNLOADPROGRESS:
      OnDownloadProgress(wParam, lParam);
      break;
    case WM_KOVAMANAGER_POSTERROR:
      OnPostError(static_cast<int>(wParam));
      break;
    case WM_KOVAMANAGER_FILEUNTRUSTED:
      OnFileUntrusted();
      break;
    case WM_COMMAND:
      // The command id is in the low word of wParam. Everything but IDOK is left to the base
      // class.
      if ((wParam & 0xFFFF) != IDOK) {
        // This is also where the IDCANCEL posted after a failure ends up.
        CWorkerProgressDialog::OnWindowMessage(message, wParam, lParam);
      } else if (isVisible()) {
        // Reached only while the dialog is visible, so an IDOK that comes after it was closed
        // changes nothing. The path is copied before accept, ready for the caller once DoModal
        // returns.
        if (m_thread) m_thread->GetDownloadedPath(m_downloadedPath);
        accept();
      }
      break;
    default:
      break;
  }
}
