// CProxyAccountDialog: the proxy account dialog (template 129). A plain class
// that builds the dialog for the time of its modal run. Controls keep their
// ids as object names: edit 1000 (user name), edit 1001 (password), check box
// 1002 (remember password), buttons 1 (OK) and 2 (cancel).
//
// Only one account dialog runs at a time in the process: a modal run while
// another is open returns 2 at once.
#pragma once

#include <atomic>
#include <string>

#include "platform/window.h"
#include "platform/win32.h"

class CCommonBaseDialog;
class QLineEdit;
class QCheckBox;
class QPushButton;

enum : int {
  IDD_PROXY_ACCOUNT = 129,
  IDC_PROXY_USERNAME = 1000,
  IDC_PROXY_PASSWORD = 1001,
  IDC_PROXY_REMEMBER = 1002,
};

class CProxyAccountDialog {
 public:
  explicit CProxyAccountDialog(HWND parent);
  virtual ~CProxyAccountDialog();
  CProxyAccountDialog(const CProxyAccountDialog&) = delete;
  CProxyAccountDialog& operator=(const CProxyAccountDialog&) = delete;

  virtual void SetUserName(const std::wstring& text);
  virtual void GetUserName(std::wstring& out) const;
  virtual void SetPassword(const std::wstring& text);
  virtual void GetPassword(std::wstring& out) const;
  virtual void SetRememberPassword(int flag);
  virtual int GetRememberPassword() const;
  // IDOK or IDCANCEL; 2 when another account dialog is running; -1 when the
  // dialog could not be created (no application object).
  virtual int DoModal();

  // The dialog that is running, if any (for tests).
  static CProxyAccountDialog* Running();
  // The dialog window while it runs.
  CCommonBaseDialog* Window() const { return m_pWindow; }

 protected:
  virtual void OnInitDialog();
  virtual void OnOK();
  virtual void OnUserNameChanged();
  virtual void OnPasswordChanged();
  virtual void UpdateOkButton();

 private:
  void Build();

  std::wstring m_userName;
  std::wstring m_password;
  int m_rememberPassword = 0;
  HWND m_hParent = 0;
  CCommonBaseDialog* m_pWindow = nullptr;
  QLineEdit* m_pUserEdit = nullptr;
  QLineEdit* m_pPasswordEdit = nullptr;
  QCheckBox* m_pRememberCheck = nullptr;
  QPushButton* m_pOkButton = nullptr;

  static std::atomic<CProxyAccountDialog*> s_pRunning;
};
