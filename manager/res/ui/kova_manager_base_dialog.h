// CKOVAManagerBaseDialog: the root of every dialog of VESKAManager.
#pragma once

#include "common/ui/common_base_dialog.h"

class CKOVAManagerBaseDialog : public CCommonBaseDialog {
  Q_OBJECT
 public:
  explicit CKOVAManagerBaseDialog(QWidget* parent = nullptr) : CCommonBaseDialog(parent) {}
  ~CKOVAManagerBaseDialog() override = default;
};
