#include "manager/search/ui/search_app_update_info_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "manager/app/kova_app.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/result_codes.h"
#include "manager/app/ui/app_icon.h"
#include "manager/app/ui/window_worker_observer.h"
#include "manager/search/search_app_update_info_thread.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/res/string_table.h"

namespace {
constexpr int kStartDelayMs = 500;
}

CSearchAppUpdateInfoDialog::CSearchAppUpdateInfoDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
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
  try {
    m_thread = std::make_unique<CSearchAppUpdateInfoThread>();
  } catch (...) {
    m_thread.reset();
  }
}

CSearchAppUpdateInfoDialog::~CSearchAppUpdateInfoDialog() {
  if (m_timerId) killTimer(m_timerId);
  m_thread.reset();  // stops and waits for the thread
}

UINT CSearchAppUpdateInfoDialog::resultMessageIdOf(int code) {
  if (code == kResultSuccess) return 0;
  return code == kResultNotConnected ? IDS_INTERNET_NOT_CONNECTED : IDS_UPDATEINFO_DOWNLOAD_FAILED;
}

BOOL CSearchAppUpdateInfoDialog::OnInitDialog() {
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_timerId = startTimer(kStartDelayMs);
  return TRUE;
}

void CSearchAppUpdateInfoDialog::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_timerId) return;
  killTimer(m_timerId);
  m_timerId = 0;
  if (!m_thread) {
    reject();
    return;
  }
  m_observer = std::make_unique<CWindowWorkerObserver>(GetSafeHwnd());
  m_thread->setObserver(m_observer.get());
  m_thread->setUpdateInfoManager(m_pUpdateInfoManager);
  m_thread->start();
}

void CSearchAppUpdateInfoDialog::OnSearchProgress(WPARAM totalParam, LPARAM processedParam) {
  auto total = static_cast<std::uint32_t>(totalParam);
  const auto processed = static_cast<std::uint32_t>(processedParam);
  if (total == 0) total = 1;
  if (total < processed) total = processed;
  // MulDiv: rounded to the nearest whole number.
  const int position = static_cast<int>((100ull * processed + total / 2) / total);
  if (m_progress->value() != position) m_progress->setValue(position);
}

void CSearchAppUpdateInfoDialog::showSignatureFailed() { ShowSignatureFailedDialog(GetSafeHwnd()); }

void CSearchAppUpdateInfoDialog::OnPostError(int code) {
  if (code == kResultNotSignedByVendor) showSignatureFailed();
  m_resultMessageId = resultMessageIdOf(code);
  PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
}

void CSearchAppUpdateInfoDialog::reject() {
  if (m_thread) m_thread->cancel();
  CKOVAManagerBaseDialog::reject();
}

bool CSearchAppUpdateInfoDialog::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  switch (m->message) {
    case WM_KOVAMANAGER_SEARCHPROGRESS:
      OnSearchProgress(m->wParam, m->lParam);
      break;
    case WM_KOVAMANAGER_POSTERROR:
      OnPostError(static_cast<int>(m->wParam));
      break;
    case WM_KOVAMANAGER_THREADCANCELLED:
      PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
      break;
    case WM_COMMAND:
      if ((m->wParam & 0xFFFF) == IDOK) {
        accept();
      } else if ((m->wParam & 0xFFFF) == IDCANCEL && isVisible()) {
        reject();
      }
      break;
    default:
      break;
  }
  m->result = 0;
  return true;
}
