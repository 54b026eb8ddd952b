// CSelfUpdaterBaseDialog: the base of Renewgate's dialogs.
#pragma once

#include "common/ui/common_base_dialog.h"

class CSelfUpdaterBaseDialog : public CCommonBaseDialog {
  Q_OBJECT
 public:
  explicit CSelfUpdaterBaseDialog(QWidget* parent = nullptr) : CCommonBaseDialog(parent) {}
};
