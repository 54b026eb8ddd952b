/*
 * Carries a worker's reports and questions to one window. Reports are posted and return at once,
 * so the worker does not wait for them. Questions go through platform::SendCall, which hands the
 * window a callback to run and tells the worker whether it was answered. Each such call names this
 * observer as its caller, the same key that abandonQuestions and the destructor use.
 */
#include "manager/net/ui/window_worker_observer.h"

#include <QCoreApplication>
#include <memory>

#include "common/base/result_codes.h"
#include "common/ui/common_base_dialog.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/net/ui/proxy_account_dialog.h"

// The platform layer knows the caller by this address, which a later observer may be given again,
// so it has to be forgotten here.
CWindowWorkerObserver::~CWindowWorkerObserver() { platform::ForgetSentCallCaller(this); }

void CWindowWorkerObserver::post(UINT message, WPARAM wParam, LPARAM lParam) const {
  if (m_window && IsWindow(m_window)) PostMessageW(m_window, message, wParam, lParam);
}

void CWindowWorkerObserver::onSearchProgress(std::uint32_t total, std::uint32_t processed) {
  post(WM_KOVAMANAGER_SEARCHPROGRESS, static_cast<WPARAM>(total), static_cast<LPARAM>(processed));
}

void CWindowWorkerObserver::onDownloadProgress(std::uint32_t total, std::uint32_t received) {
  post(WM_KOVAMANAGER_DOWNLOADPROGRESS, static_cast<WPARAM>(total), static_cast<LPARAM>(received));
}

void CWindowWorkerObserver::onStepStarted(int step) {
  post(WM_KOVAMANAGER_STEPSTARTED, static_cast<WPARAM>(step), 0);
}

void CWindowWorkerObserver::onStepFinished(int step, int result) {
  post(WM_KOVAMANAGER_STEPFINISHED, static_cast<WPARAM>(step), static_cast<LPARAM>(result));
}

void CWindowWorkerObserver::onFailed(int result) {
  post(WM_KOVAMANAGER_POSTERROR, static_cast<WPARAM>(result), 0);
}

void CWindowWorkerObserver::onDone() { post(WM_COMMAND, IDOK, 0); }

void CWindowWorkerObserver::onCancelled() { post(WM_KOVAMANAGER_THREADCANCELLED, 0, 0); }

int CWindowWorkerObserver::send(UINT message, WPARAM wParam, LPARAM lParam) {
  // The callback captures copies and not this, so running it does not touch the observer.
  const HWND window = m_window;
  const BOOL answered = platform::SendCall(
      window, this,
      [window, message, wParam, lParam](platform::SentCall&) -> LRESULT {
        QObject* target = platform::WindowObject(window);
        if (!target) return 0;
        platform::KOVAMessageEvent event(message, wParam, lParam);
        QCoreApplication::sendEvent(target, &event);
        return event.result;
      },
      nullptr);
  // The null result pointer above drops the window's reply, so success means only that the call
  // completed, not what the window made of the message.
  return answered ? kResultSuccess : kResultCancelled;
}

int CWindowWorkerObserver::waitStepFinished(int step, int result) {
  return send(WM_KOVAMANAGER_STEPFINISHED, static_cast<WPARAM>(step), static_cast<LPARAM>(result));
}

int CWindowWorkerObserver::waitClientModuleUntrusted() { return send(WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED, 0, 0); }

int CWindowWorkerObserver::waitFileUntrusted() { return send(WM_KOVAMANAGER_FILEUNTRUSTED, 0, 0); }

namespace {

// What the account dialog is given and gives back; owned by the call, since
// the worker that asked may have stopped waiting when the dialog ends.
struct AccountQuestion {
  std::wstring userName;
  std::wstring password;
  int remember = 0;
};

}  // namespace

// The three pointers serve as input and output: their values fill the dialog first, and they are
// overwritten only when the user confirms it. On every other return they keep what they held.
int CWindowWorkerObserver::askProxyAccount(std::wstring* userName, std::wstring* password, int* rememberPassword) {
  if (!userName || !password || !rememberPassword) return kResultMissingArgument;
  // The callback holds its own reference to this copy, so a dialog that ends after the worker
  // stopped waiting still writes to live memory and not to the worker's strings.
  auto question = std::make_shared<AccountQuestion>(AccountQuestion{*userName, *password, *rememberPassword});
  const HWND window = m_window;
  LRESULT result = kResultDialogCancelled;
  const BOOL answered = platform::SendCall(
      window, this,
      [window, question](platform::SentCall& call) -> LRESULT {
        CProxyAccountDialog dialog(window);
        dialog.SetUserName(question->userName);
        dialog.SetPassword(question->password);
        dialog.SetRememberPassword(question->remember);
        // Given up while the dialog is open: the dialog closes as cancelled.
        auto running = std::make_shared<CProxyAccountDialog*>(&dialog);
        // The handler may be called after the dialog has left the stack, so it holds a shared slot
        // and not the dialog's address. The slot is emptied as soon as DoModal returns, and from
        // then on the handler does nothing.
        call.OnAbandon([running] {
          if (*running && (*running)->Window()) (*running)->Window()->EndDialog(IDCANCEL);
        });
        const int modal = dialog.DoModal();
        *running = nullptr;
        if (modal != IDOK) return kResultDialogCancelled;
        dialog.GetUserName(question->userName);
        dialog.GetPassword(question->password);
        question->remember = dialog.GetRememberPassword();
        return kResultSuccess;
      },
      &result);
  // Two outcomes are kept apart: kResultCancelled when the call was given up, and
  // kResultDialogCancelled when the dialog closed without IDOK.
  if (!answered) return kResultCancelled;
  if (result != kResultSuccess) return static_cast<int>(result);
  *userName = question->userName;
  *password = question->password;
  *rememberPassword = question->remember;
  return kResultSuccess;
}

void CWindowWorkerObserver::abandonQuestions() {
  // Refused extends this to later calls as well, so a worker that is just about to ask does not
  // begin a new wait.
  platform::AbandonSentCalls(m_window, this, platform::LaterCalls::Refused);
}
