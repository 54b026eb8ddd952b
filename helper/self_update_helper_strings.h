// The helper's string table and the texts of its message box.
#pragma once

#include <string>

#include "platform/win32.h"

enum : UINT {
  IDS_HELPER_UPDATE_FAILED = 102,
};

// The helper's program name and the names of the two programs it starts,
// all installed in one folder.
inline constexpr const wchar_t* kManagerProgramName = L"VESKAManager";
inline constexpr const wchar_t* kUpdaterProgramName = L"Renewgate";
// The class of the helper's window, looked for when a second helper starts.
inline constexpr const wchar_t* kSelfUpdateHelperWindowClass = L"TvOnlineUpdateCEManagerSelfUpdateHelperMainClass";

namespace helper_res {
// The text of a string-table id; empty when the id is unknown.
std::wstring LoadString(UINT id);
// The caption of the helper's message boxes.
extern const wchar_t* const kMessageCaption;
}  // namespace helper_res
