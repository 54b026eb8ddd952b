// Template 135 (the main dialog), its menu 148 and its system-menu entries:
// the control ids (kept as object names) and the texts of the template.
// The string-table entries it uses (101, 131, 132, 137) are in string_table.h.
#pragma once

#include "manager/res/resource.h"

enum : UINT {
  IDD_MAIN_DIALOG = 135,
  IDR_OPTIONS_MENU = 148,
  IDB_DELIVERED = 151,    // row image: delivered (no badge)
  IDB_UNDELIVERED = 152,  // row image: not yet delivered (the badge)
};

enum : int {
  IDC_MAIN_DISTRIBUTE = 1012,
  IDC_MAIN_TARGET_LIST = 1014,
  IDC_MAIN_DESCRIPTION = 1015,
  IDC_MAIN_DATE = 1016,
  IDC_MAIN_SIZE = 1017,
  IDC_MAIN_DETAILS = 1024,
  IDC_MAIN_OPTIONS = 1038,
  IDC_MAIN_ADD = 1041,
  IDC_MAIN_REMOVE = 1042,
  IDC_MAIN_PRODUCT_FILTER = 1043,
  IDC_MAIN_MODULE_LIST = 1044,
  IDC_MAIN_DATE_CAPTION = 1045,
  IDC_MAIN_DATE_COLON = 1046,
  IDC_MAIN_SIZE_CAPTION = 1047,
  IDC_MAIN_SIZE_COLON = 1048,
  IDC_MAIN_ABOUT_GROUP = 1049,
  IDC_MAIN_CLOSE = 2,  // IDCANCEL
};

// Menu 148 and the system menu.
enum : UINT {
  ID_OPTIONS_TARGET_DIR = 32779,
  ID_OPTIONS_PROXY = 32780,
  ID_OPTIONS_METHOD = 32781,
  IDM_CLEAR_PRIVACY = 32772,
  IDM_ABOUTBOX = 16,
};

namespace res {

extern const wchar_t* const kMainCaption;            // template 135
extern const wchar_t* const kMainInstruction;
extern const wchar_t* const kMainTargetLabel;        // "配信対象(&T)"
extern const wchar_t* const kMainModuleListLabel;    // "アップデートモジュール一覧(&L)"
extern const wchar_t* const kMainAboutGroup;         // 1049
extern const wchar_t* const kMainDateCaption;        // 1045
extern const wchar_t* const kMainSizeCaption;        // 1047
extern const wchar_t* const kMainColon;              // 1046, 1048
extern const wchar_t* const kMainDetails;            // 1024
extern const wchar_t* const kMainAdd;                // 1041
extern const wchar_t* const kMainRemove;             // 1042
extern const wchar_t* const kMainDistribute;         // 1012
extern const wchar_t* const kMainOptions;            // 1038
extern const wchar_t* const kMainClose;              // 2
extern const wchar_t* const kListColumnName;         // list column 0
extern const wchar_t* const kListColumnDate;         // list column 1
extern const wchar_t* const kFilterAllProducts;      // product filter, value 0
extern const wchar_t* const kFilterInstalledProducts;  // product filter, value 1
extern const wchar_t* const kMenuProxy;              // 148, 32780
extern const wchar_t* const kMenuTargetDir;          // 148, 32779
extern const wchar_t* const kMenuMethod;             // 148, 32781

}  // namespace res
