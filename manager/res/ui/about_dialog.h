// CAboutDialog: the version-information box (template 100).
#pragma once

#include <string>

#include "manager/res/ui/kova_manager_base_dialog.h"

class CAboutDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  explicit CAboutDialog(QWidget* parent = nullptr);
  ~CAboutDialog() override = default;

  virtual std::wstring& GetVersionSuffix(std::wstring& out);
  // The program's file version, "%d.%d.%d.%d".
  static std::wstring GetFileVersion();

 protected:
  BOOL OnInitDialog() override;
};
