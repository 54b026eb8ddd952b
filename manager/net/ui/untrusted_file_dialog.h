// CFileNotTrustedDlg: the message dialog about a file whose signature check
// failed (template 154), and ShowSignatureFailedDialog, which shows it.
#pragma once

#include "manager/res/ui/kova_manager_base_dialog.h"
#include "platform/window.h"

class QLabel;
class QPushButton;

class CFileNotTrustedDlg : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  enum {
    IDD = 154,
    IDC_SUPPORT_FAQ = 9,      // opens the support page; disabled and out of sight
    IDC_ERROR_ICON = 1050,
    IDC_MESSAGE = 1053,
  };
  // The texts of the template.
  static const wchar_t* const kCaption;
  static const wchar_t* const kMessage;
  static const wchar_t* const kContactText;
  static const wchar_t* const kConfirmButton;
  static const wchar_t* const kSupportFaqButton;
  // The support page on the vendor's web site.
  static const wchar_t* const kSupportPagePath;

  explicit CFileNotTrustedDlg(QWidget* parent = nullptr);
  ~CFileNotTrustedDlg() override;

  // The address that button 9 opens.
  static std::wstring GetSupportPageUrl();

 protected:
  BOOL OnInitDialog() override;
  // Button 9: opens the support page in the default browser; stays open.
  virtual void OnSupportFaq();
};

// Shows template 154 modally with the given owner; without one (or with one
// that is no longer a window) the application's main window owns it. Returns
// the dialog's result (IDOK).
int ShowSignatureFailedDialog(HWND owner);
