// CConfirmUpdateSelfDialog (template 131): a newer management tool was
// found; shows the version it brings (control 1006) and its description
// (read-only edit 1005) and asks whether to update now: "はい(&Y)" (IDOK,
// default) or "いいえ(&N)" (IDCANCEL). Stays above other windows.
//
// Test switch: with VESKA_MESSAGEBOX_LOG set, DoModal does not show the
// dialog; it initialises it, records "[Dialog 131] caption=... version=..." and
// answers IDOK, or the number in VESKA_DIALOG_131_ANSWER.
#pragma once

#include <string>

#include "common/updateinfo/update_info_element.h"
#include "manager/res/ui/kova_manager_base_dialog.h"

class QLabel;
class QPlainTextEdit;

class CConfirmUpdateSelfDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  explicit CConfirmUpdateSelfDialog(QWidget* parent = nullptr);
  ~CConfirmUpdateSelfDialog() override;

  virtual void SetElement(const CUpdateInfoElement& element);
  virtual const CUpdateInfoElement& GetElement() const { return m_element; }
  // The text after the first "(" of name without its last character; empty
  // without "(".
  virtual void GetVersionText(const std::wstring& name, std::wstring& out) const;
  // The description as shown: every four-character "\r\n" (backslash, r,
  // backslash, n) becomes a line break.
  static std::wstring ExpandLineBreaks(const std::wstring& description);

  int DoModal() override;

 protected:
  BOOL OnInitDialog() override;

 private:
  CUpdateInfoElement m_element;
  bool m_hasElement = false;
  QLabel* m_version = nullptr;
  QPlainTextEdit* m_description = nullptr;
};
