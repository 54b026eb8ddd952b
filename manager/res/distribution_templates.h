// Dialog templates of the distribution: the progress dialog (136), the
// delivery-folder dialog (146), the distribution-method dialog (149) and the
// "applying settings" dialog (150). Their ids, control ids and fixed texts;
// the messages they show are in the string table (string_table.h).
#pragma once

#include "platform/win32.h"

// Dialog templates.
enum : UINT {
  IDD_DISTRIBUTE_MODULES = 136,
  IDD_SET_DISTRIBUTION_TARGET = 146,
  IDD_SET_DISTRIBUTION_METHOD = 149,
  IDD_DISTRIBUTE_SETTINGS = 150,
};

// Controls of template 136.
enum : int {
  IDC_DISTRIBUTE_PROGRESS = 1022,
  IDC_DISTRIBUTE_RESULT_LIST = 1023,
};

// Controls of template 146: five read-only fields, their "..." and "クリア"
// buttons, in field order.
enum : int {
  IDC_TARGET_FOLDER_EDIT1 = 1027,  // .. 1031
  IDC_TARGET_FOLDER_BROWSE1 = 1032,  // .. 1036
  IDC_TARGET_FOLDER_CLEAR1 = 1037,  // .. 1041
};

// Controls of template 149.
enum : int {
  IDC_METHOD_SHARED_FOLDERS = 1039,
  IDC_METHOD_INTERNET = 1040,
};

// Status bitmaps of the progress dialog's rows.
enum : UINT {
  IDB_STEP_RUNNING = 142,
  IDB_STEP_SUCCEEDED = 143,
  IDB_STEP_FAILED = 144,
  IDB_STEP_WAITING = 145,
};

namespace res {

// Template 136.
extern const wchar_t* const kDistributeCloseButton;   // control 1
extern const wchar_t* const kDistributeColumnStep;    // list 1023, column 0
extern const wchar_t* const kDistributeColumnResult;  // list 1023, column 1
extern const wchar_t* const kDistributeStepRunning;   // column 1 of a running step
// Above the list when another distribution run kept the lock (29).
extern const wchar_t* const kDistributeBusyText;
extern const wchar_t* const kDistributeStepFormat;    // column 0 of a delivery row

// Template 146.
extern const wchar_t* const kTargetDialogText;
extern const wchar_t* const kTargetFolderLabels[5];
extern const wchar_t* const kTargetBrowseButton;
extern const wchar_t* const kTargetClearButton;
extern const wchar_t* const kCancelButton;

// Template 149.
extern const wchar_t* const kMethodCaption;
extern const wchar_t* const kMethodGroup;
extern const wchar_t* const kMethodSharedFolders;      // 1039
extern const wchar_t* const kMethodSharedFoldersNote;  // under 1039
extern const wchar_t* const kMethodInternet;           // 1040
extern const wchar_t* const kMethodInternetNote;       // under 1040

// Template 150.
extern const wchar_t* const kDistributeSettingsText;

}  // namespace res
