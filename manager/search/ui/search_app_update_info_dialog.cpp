/*
 * Runs an update search on a worker thread while a modal dialog shows its progress. The
 * constructor makes the worker, and OnInitDialog asks for its start only after the bar is ready.
 * From then on progress, errors and cancellation arrive as window messages in OnWindowMessage, and
 * the endings close the dialog through a posted WM_COMMAND.
 */
#include "manager/search/ui/search_app_update_info_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "common/ui/app_icon.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/res/string_table.h"
#include "manager/search/search_app_update_info_thread.h"

CSearchAppUpdateInfoDialog::CSearchAppUpdateInfoDialog(QWidget* parent) : CWorkerProgressDialog(parent) {
  setObjectName(QString::number(IDD_SEARCH_UPDATEINFO));
  setWindowTitle(QString::fromStdWString(res::LoadString(IDS_APP_CAPTION)));
  setWindowIcon(LoadAppIcon());
  // No system menu and no buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto* text = new QLabel(QString::fromStdWString(res::kSearchDialogText), this);
  m_progress = new QProgressBar(this);
  SetControlId(m_progress, IDC_SEARCH_PROGRESS);
  m_progress->setTextVisible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addWidget(m_progress);
  setMinimumWidth(360);
  m_thread = MakeWorker<CSearchAppUpdateInfoThread>();
}

CSearchAppUpdateInfoDialog::~CSearchAppUpdateInfoDialog() {
  // Released in the body, so the thread has ended before the dialog's other members and its base
  // are destroyed.
  m_thread.reset();  // stops and waits for the thread
}

UINT CSearchAppUpdateInfoDialog::resultMessageIdOf(int code) {
  if (code == kResultSuccess) return 0;
  // Every failure but a missing connection maps to the download message, a signature failure
  // included.
  return code == kResultNotConnected ? IDS_INTERNET_NOT_CONNECTED : IDS_UPDATEINFO_DOWNLOAD_FAILED;
}

BOOL CSearchAppUpdateInfoDialog::OnInitDialog() {
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  StartWorkerLater();
  return TRUE;
}

void CSearchAppUpdateInfoDialog::StartWorker() {
  if (!m_thread) {
    reject();
    return;
  }
  // The worker parses into this manager, so it must be set before the start and outlive the
  // search; the dialog does not own it.
  m_thread->setUpdateInfoManager(m_pUpdateInfoManager);
  StartObservedWorker(m_thread.get());
}

void CSearchAppUpdateInfoDialog::OnSearchProgress(WPARAM totalParam, LPARAM processedParam) {
  const int position = ProgressPercent(totalParam, processedParam);
  if (m_progress->value() != position) m_progress->setValue(position);
}

void CSearchAppUpdateInfoDialog::showSignatureFailed() { ShowSignatureFailedDialog(GetSafeHwnd()); }

void CSearchAppUpdateInfoDialog::OnPostError(int code) {
  // The signature dialog comes before the close is posted, as this window is its owner. The
  // message id is set as well, so the caller still has a message to show.
  if (code == kResultNotSignedByVendor) showSignatureFailed();
  m_resultMessageId = resultMessageIdOf(code);
  PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
}

void CSearchAppUpdateInfoDialog::reject() {
  if (m_thread) m_thread->cancel();
  CWorkerProgressDialog::reject();
}

void CSearchAppUpdateInfoDialog::OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KOVAMANAGER_SEARCHPROGRESS:
      OnSearchProgress(wParam, lParam);
      break;
    case WM_KOVAMANAGER_POSTERROR:
      OnPostError(static_cast<int>(wParam));
      break;
    case WM_KOVAMANAGER_THREADCANCELLED:
      PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
      break;
    case WM_COMMAND:
      // The low word of wParam carries the command id; ids other than IDOK go to the base.
      if ((wParam & 0xFFFF) == IDOK)
        accept();
      else
        CWorkerProgressDialog::OnWindowMessage(message, wParam, lParam);
      break;
    default:
      break;
  }
}
