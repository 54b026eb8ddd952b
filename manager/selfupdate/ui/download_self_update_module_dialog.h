// CDownloadSelfUpdateModuleDialog (template 132): downloads the management
// tool's update module on its worker thread (CDownloadSelfUpdateModuleThread)
// 500 ms after it opens, and shows the products (1007), the percentage
// (progress bar 1003) and "%s KB / %s KB" (1009). It ends with IDOK when the
// package has arrived (GetDownloadedPath), or with IDCANCEL: "中止(&C)" or
// Escape (the download is cancelled), or after a failure whose message id
// GetErrorMessageId gives. A package not signed by the vendor shows dialog
// 154; the dialog then stays open until the administrator cancels it.
// Stays above other windows.
//
// Test switch: with VESKA_MESSAGEBOX_LOG set the dialog records
// "[Dialog 132]" and runs as usual; dialog 154 is recorded instead of
// shown, and the download dialog then cancels itself.
#pragma once

#include <memory>
#include <string>

#include "common/updateinfo/update_info_element.h"
#include "manager/net/ui/worker_progress_dialog.h"

class QLabel;
class QProgressBar;
class CDownloadSelfUpdateModuleThread;

class CDownloadSelfUpdateModuleDialog : public CWorkerProgressDialog {
  Q_OBJECT
 public:
  explicit CDownloadSelfUpdateModuleDialog(QWidget* parent = nullptr);
  ~CDownloadSelfUpdateModuleDialog() override;

  virtual void SetElement(const CUpdateInfoElement& element) { m_element = element; }
  virtual UINT GetErrorMessageId() const { return m_errorMessageId; }
  virtual void GetDownloadedPath(std::wstring& out) const { out = m_downloadedPath; }
  virtual void StartDownload();
  virtual void SetDownloadedPath(const std::wstring& text) { m_downloadedPath = text; }

  // "1,234" for 1234: decimal with a comma between groups of three digits.
  static std::wstring FormatGrouped(unsigned long long value);

  int DoModal() override;

 protected:
  BOOL OnInitDialog() override;
  void OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void StartWorker() override { StartDownload(); }
  void reject() override;
  virtual void OnDownloadProgress(WPARAM total, LPARAM received);
  virtual void OnPostError(int result);
  virtual void OnFileUntrusted();

 private:
  QLabel* m_products = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_bytes = nullptr;
  CUpdateInfoElement m_element;
  UINT m_errorMessageId = 0;
  std::wstring m_downloadedPath;
  std::unique_ptr<CDownloadSelfUpdateModuleThread> m_thread;
};
