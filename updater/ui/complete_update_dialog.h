// CCompleteUpdateDialog (template 129): tells the administrator that the
// management tool was updated and to which version (static 1001).
#pragma once

#include <string>

#include "updater/ui/self_updater_base_dialog.h"

class QLabel;

class CCompleteUpdateDialog : public CSelfUpdaterBaseDialog {
  Q_OBJECT
 public:
  explicit CCompleteUpdateDialog(QWidget* parent = nullptr);
  // The version shown in static 1001 when the dialog initialises.
  void SetVersionText(const std::wstring& version) { m_version = version; }

 protected:
  BOOL OnInitDialog() override;

 private:
  std::wstring m_version;
  QLabel* m_versionLabel = nullptr;
};
