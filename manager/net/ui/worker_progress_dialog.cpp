/*
 * Runs the life shared by the progress dialogs: a one-shot timer leads to StartWorker, the derived
 * class passes its worker to StartObservedWorker, and event unpacks each incoming KOVAMessageEvent
 * for OnWindowMessage.
 */
#include "manager/net/ui/worker_progress_dialog.h"

#include <QTimerEvent>

#include <cstdint>

#include "manager/app/kova_manager_messages.h"
#include "manager/app/thread_base.h"
#include "manager/net/ui/window_worker_observer.h"
#include "platform/window.h"

namespace {
constexpr int kStartDelayMs = 500;
}

CWorkerProgressDialog::CWorkerProgressDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {}

CWorkerProgressDialog::~CWorkerProgressDialog() {
  if (m_timerId) killTimer(m_timerId);
}

int CWorkerProgressDialog::ProgressPercent(WPARAM totalParam, LPARAM doneParam) {
  auto total = static_cast<std::uint32_t>(totalParam);
  const auto done = static_cast<std::uint32_t>(doneParam);
  // These two corrections keep the result within 0 to 100 and avoid dividing by zero: 0 of 0 gives
  // 0, and 5 of 0 gives 100.
  if (total == 0) total = 1;
  if (total < done) total = done;
  // Adding half the total rounds to the nearest: 2 of 3 gives (200 + 1) / 3 = 67. The 100ull makes
  // the product 64 bits wide, so large byte counts do not overflow.
  return static_cast<int>((100ull * done + total / 2) / total);
}

void CWorkerProgressDialog::StartWorkerLater() { m_timerId = startTimer(kStartDelayMs); }

void CWorkerProgressDialog::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_timerId) return;
  // Qt timers repeat, so this one is stopped before the worker starts; the zero id tells the
  // destructor that nothing is left to kill.
  killTimer(m_timerId);
  m_timerId = 0;
  StartWorker();
}

void CWorkerProgressDialog::StartObservedWorker(CWorkerThreadBase* worker) {
  m_observer = std::make_unique<CWindowWorkerObserver>(GetSafeHwnd());
  // The worker only borrows the observer, and needs it before its thread starts reporting.
  worker->setObserver(m_observer.get());
  worker->start();
}

void CWorkerProgressDialog::AbandonQuestions() {
  if (m_observer) m_observer->abandonQuestions();
}

void CWorkerProgressDialog::OnWindowMessage(UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_COMMAND && (wParam & 0xFFFF) == IDCANCEL && isVisible()) reject();
}

bool CWorkerProgressDialog::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  OnWindowMessage(m->message, m->wParam, m->lParam);
  m->result = 0;
  return true;
}
