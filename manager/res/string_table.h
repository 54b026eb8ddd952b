// The string table of VESKAManager and the fixed texts of its dialog
// templates and menus. Plain data: usable without any widget.
#pragma once

#include <string>

#include "manager/res/resource.h"

namespace res {

// LoadString: the text of a string-table id; empty when the id is unknown.
std::wstring LoadString(UINT id);
// True when the id is in the string table.
bool HasString(UINT id);

// Texts of dialog templates and menus (not in the string table).
extern const wchar_t* const kAboutCaption;        // template 100
extern const wchar_t* const kAboutProductLine;    // template 100, first static
extern const wchar_t* const kAboutNoticeLine;     // template 100, second static
extern const wchar_t* const kAboutVersionPlaceholder;  // template 100, control 1020
extern const wchar_t* const kSearchDialogText;    // template 134
extern const wchar_t* const kSelfUpdateDialogCaption;    // templates 131 and 132
extern const wchar_t* const kConfirmUpdateSelfFound;     // template 131
extern const wchar_t* const kConfirmUpdateSelfQuestion;  // template 131
extern const wchar_t* const kConfirmUpdateSelfVersion;   // template 131
extern const wchar_t* const kConfirmUpdateSelfInfo;      // template 131
extern const wchar_t* const kYesButton;                  // template 131
extern const wchar_t* const kNoButton;                   // template 131
extern const wchar_t* const kDownloadSelfUpdateText;     // template 132
extern const wchar_t* const kAbortButton;                // template 132
extern const wchar_t* const kOkButton;
extern const wchar_t* const kMenuOpenMain;        // menu 4, 32776
extern const wchar_t* const kMenuExit;            // menu 4, 32775

}  // namespace res
