// CCommonBaseDialog: the root of every dialog of the programs. A QDialog
// with the few MFC-shaped operations the dialogs use: controls found by
// their numeric id (kept as the widget's object name), DoModal / EndDialog
// with IDOK / IDCANCEL results, and the dialog's window handle.
#pragma once

#include <QDialog>

#include "platform/window.h"

class CCommonBaseDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CCommonBaseDialog(QWidget* parent = nullptr);
  ~CCommonBaseDialog() override;

  // Runs the dialog modally; returns the code given to EndDialog (IDOK for
  // accept, IDCANCEL for reject and Escape).
  virtual int DoModal();
  virtual void EndDialog(int result);

  // The window handle (registered on first use) for workers and messages.
  HWND GetSafeHwnd();
  // The child control with that id, or null.
  QWidget* GetDlgItem(int id) const;
  // Names a control by its id so that GetDlgItem (and tests) find it.
  static void SetControlId(QWidget* control, int id);

  // Runs OnInitDialog once; called when the dialog is first shown.
  void InitDialogOnce();

 protected:
  // The dialog's initialisation (WM_INITDIALOG); TRUE lets the default focus stand.
  virtual BOOL OnInitDialog() { return TRUE; }
  void showEvent(QShowEvent* event) override;
  void accept() override;
  void reject() override;

 private:
  HWND m_hWnd = 0;
  bool m_initialized = false;
};
