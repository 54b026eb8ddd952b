// CWorkerProgressDialog: the base of the modal dialogs that show a progress
// bar over one worker thread. The dialog starts its worker 500 ms after it
// opens (StartWorkerLater from OnInitDialog, then StartWorker), hands it an
// observer that reports to this window, passes the window messages to
// OnWindowMessage, and turns the worker's reports of total and done into the
// bar's percentage.
#pragma once

#include <memory>

#include "manager/res/ui/kova_manager_base_dialog.h"
#include "platform/win32.h"

class QTimerEvent;
class CWindowWorkerObserver;
class CWorkerThreadBase;

class CWorkerProgressDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  ~CWorkerProgressDialog() override;

  // done of total as a whole percentage, rounded to the nearest (as MulDiv);
  // a total of 0 counts as 1 and a total below done as done.
  static int ProgressPercent(WPARAM total, LPARAM done);

 protected:
  explicit CWorkerProgressDialog(QWidget* parent);

  // A new worker of type T, or null when its thread cannot be created.
  template <class T>
  static std::unique_ptr<T> MakeWorker() {
    try {
      return std::make_unique<T>();
    } catch (...) {
      return nullptr;
    }
  }

  // Arms the 500 ms delay after which StartWorker runs.
  void StartWorkerLater();
  // At the end of the delay.
  virtual void StartWorker() = 0;
  // Gives worker an observer that reports to this window and starts it.
  void StartObservedWorker(CWorkerThreadBase* worker);
  // Gives up the questions the worker waits on this window to answer.
  void AbandonQuestions();

  // The window messages the worker's observer posts or sends, and
  // WM_COMMAND. Here: IDCANCEL closes a shown dialog (reject).
  virtual void OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Hands window messages to OnWindowMessage.
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  int m_timerId = 0;
  // The derived dialog's worker goes first, so this outlives the thread it hears.
  std::unique_ptr<CWindowWorkerObserver> m_observer;
};
