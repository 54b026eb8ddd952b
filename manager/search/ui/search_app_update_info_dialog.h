// CSearchAppUpdateInfoDialog: the modal search (template 134): "searching"
// text above a progress bar, no buttons; Escape cancels. The caller sets the
// manager, runs it and reads the modal result (IDOK / IDCANCEL) and the
// message to show after a failure (getResultMessageId, 0 = none).
#pragma once

#include <memory>

#include "manager/net/ui/worker_progress_dialog.h"

class QProgressBar;
class CSearchAppUpdateInfoThread;
class CUpdateInfoManager;

class CSearchAppUpdateInfoDialog : public CWorkerProgressDialog {
  Q_OBJECT
 public:
  explicit CSearchAppUpdateInfoDialog(QWidget* parent = nullptr);
  ~CSearchAppUpdateInfoDialog() override;

  void setUpdateInfoManager(CUpdateInfoManager* manager) { m_pUpdateInfoManager = manager; }
  UINT getResultMessageId() const { return m_resultMessageId; }
  // The message for a failed search's result code: 103, 104 or 0.
  static UINT resultMessageIdOf(int code);

 protected:
  BOOL OnInitDialog() override;
  void OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void StartWorker() override;
  void reject() override;
  virtual void OnSearchProgress(WPARAM total, LPARAM processed);
  virtual void OnPostError(int code);
  // Dialog 154 for a file whose signature is not valid.
  virtual void showSignatureFailed();

 private:
  QProgressBar* m_progress = nullptr;
  std::unique_ptr<CSearchAppUpdateInfoThread> m_thread;
  UINT m_resultMessageId = 0;
  CUpdateInfoManager* m_pUpdateInfoManager = nullptr;
};
