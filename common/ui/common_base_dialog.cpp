/*
 * Runs a dialog's one-time setup just ahead of its first appearance, and ends accept, reject and
 * EndDialog alike in done(), whose code exec() hands back through DoModal.
 */
#include "common/ui/common_base_dialog.h"

#include <QWidget>

CCommonBaseDialog::CCommonBaseDialog(QWidget* parent) : QDialog(parent) {}

CCommonBaseDialog::~CCommonBaseDialog() = default;

int CCommonBaseDialog::DoModal() { return exec(); }

void CCommonBaseDialog::EndDialog(int result) { done(result); }

void CCommonBaseDialog::InitDialogOnce() {
  if (m_initialized) return;
  // Set before the call, so an OnInitDialog that shows the dialog itself, and so re-enters through
  // showEvent, does not run twice.
  m_initialized = true;
  OnInitDialog();
}

void CCommonBaseDialog::showEvent(QShowEvent* event) {
  InitDialogOnce();
  QDialog::showEvent(event);
}

void CCommonBaseDialog::accept() { done(IDOK); }

void CCommonBaseDialog::reject() { done(IDCANCEL); }

HWND CCommonBaseDialog::GetSafeHwnd() {
  if (m_hWnd == 0 || !IsWindow(m_hWnd)) m_hWnd = platform::RegisterWindow(this);
  return m_hWnd;
}

QWidget* CCommonBaseDialog::GetDlgItem(int id) const {
  return findChild<QWidget*>(QString::number(id));
}

void CCommonBaseDialog::SetControlId(QWidget* control, int id) {
  if (control) control->setObjectName(QString::number(id));
}
