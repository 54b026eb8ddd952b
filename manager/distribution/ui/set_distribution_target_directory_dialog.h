// CSetDistributionTargetDirectoryDialog (template 146): the five delivery
// folders in read-only fields (1027-1031), each with "..." (1032-1036), which
// picks a folder, and "クリア" (1037-1041), which empties it; OK (1) takes the
// non-empty fields in order and is enabled only while one field holds a path.
//
// CDistributionTargetDialogEditor runs it for
// CDistributionTargetManager::SetTargetDirWithDialog and shows message 134
// when the folders could not be stored:
//   CDistributionTargetDialogEditor editor(this);
//   CDistributionTargetManager targets;
//   int changed = 0;
//   targets.SetTargetDirWithDialog(&editor, &changed);  // 0, 29 or 33
#pragma once

#include <array>
#include <string>
#include <vector>

#include "manager/distribution/distribution_target_manager.h"
#include "manager/res/ui/kova_manager_base_dialog.h"

class QLineEdit;
class QPushButton;

class CSetDistributionTargetDirectoryDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  explicit CSetDistributionTargetDirectoryDialog(QWidget* parent = nullptr);
  ~CSetDistributionTargetDirectoryDialog() override;

  // The folders shown when the dialog opens (the first five).
  virtual void setTargetDirectories(const std::vector<std::wstring>& folders);
  // The confirmed folders: the non-empty fields in field order.
  virtual bool getTargetDirectories(std::vector<std::wstring>* folders) const;

 protected:
  BOOL OnInitDialog() override;
  void accept() override;
  // Clear n enabled exactly when field n holds a path; OK when any does.
  virtual void updateButtonStates();
  // Picks a folder for field index (0-4), opened at the field's folder.
  virtual void selectFolder(int index);
  virtual void clearFolder(int index);

 private:
  std::array<QLineEdit*, kMaxDistributionTargets> m_edits{};
  std::array<QPushButton*, kMaxDistributionTargets> m_clears{};
  QPushButton* m_ok = nullptr;
  std::vector<std::wstring> m_folders;
};

// Edits the delivery folders with dialog 146 owned by parent.
class CDistributionTargetDialogEditor : public CDistributionTargetEditor {
 public:
  explicit CDistributionTargetDialogEditor(QWidget* parent) : m_parent(parent) {}
  bool editTargets(const std::vector<std::wstring>& current, std::vector<std::wstring>* entered) override;
  // Message 134, information icon.
  void showWriteFailed() override;

 private:
  QWidget* m_parent;
};
