// Renewgate's own string table, its dialog template 129 and the names of its
// hidden main window.
#pragma once

#include <string>

#include "platform/win32.h"

enum : UINT {
  IDS_UPDATER_UPDATE_FAILED = 102,
  IDD_COMPLETE_UPDATE = 129,
  IDI_UPDATER = 128,
  IDC_COMPLETE_VERSION = 1001,
};

namespace updater_res {

// The text of a string-table id; empty when the id is unknown.
std::wstring LoadString(UINT id);

extern const wchar_t* const kMessageCaption;     // caption of the message boxes
extern const wchar_t* const kWindowClass;        // the hidden main window's class
extern const wchar_t* const kWindowTitle;        // and its title
extern const wchar_t* const kCompleteCaption;    // template 129
extern const wchar_t* const kCompleteText;       // template 129, first static
extern const wchar_t* const kCompleteVersionLabel;  // template 129, second static
extern const wchar_t* const kOkButton;           // template 129, IDOK

}  // namespace updater_res
