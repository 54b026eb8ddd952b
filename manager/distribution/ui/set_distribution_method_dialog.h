// CSetDistributionMethodDialog (template 149): how the client tools take
// their update modules, shared folders (1039) or the internet (1040). OK
// stores the choice in VESKACommonSettings.ini and copies that file into
// every delivery folder (CDistributeSettingsThread) while dialog 150 shows
// "設定を反映中です。"; then message 138 (every folder served) or 139 (a
// folder failed). Cancel writes nothing.
//
// CDistributeSettingsDialog (template 150): the text only, no buttons; ends
// on WM_CLOSE or Escape.
#pragma once

#include <memory>

#include "manager/res/ui/kova_manager_base_dialog.h"

class QRadioButton;
class CDistributeSettingsThread;
class CDistributionWindowObserver;

class CDistributeSettingsDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  explicit CDistributeSettingsDialog(QWidget* parent = nullptr);
  ~CDistributeSettingsDialog() override;

 protected:
  bool event(QEvent* e) override;
};

class CSetDistributionMethodDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  explicit CSetDistributionMethodDialog(QWidget* parent = nullptr);
  ~CSetDistributionMethodDialog() override;

  // The method shown and stored (0 shared folders, 1 internet).
  virtual int getMethod() const { return m_method; }
  virtual void setMethod(int method) { m_method = method; }
  // Dialog 150 while it is shown, else null.
  CDistributeSettingsDialog* settingsDialog() const { return m_pSettingsDialog.get(); }

 protected:
  BOOL OnInitDialog() override;
  void accept() override;
  bool event(QEvent* e) override;
  // The settings thread's end: folders and the folders served.
  virtual void OnSettingsDistributed(int folders, int successes);

 private:
  QRadioButton* m_shared = nullptr;
  QRadioButton* m_internet = nullptr;
  int m_method = 0;
  std::unique_ptr<CDistributeSettingsDialog> m_pSettingsDialog;
  // Declared before the thread, so that it outlives the thread it hears.
  std::unique_ptr<CDistributionWindowObserver> m_observer;
  std::unique_ptr<CDistributeSettingsThread> m_thread;
};
