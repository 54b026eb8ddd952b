// The folder picker of the delivery-folder dialog: a modal choice of one
// existing folder, opened at the current one.
#pragma once

#include <string>

#include "platform/win32.h"

class QWidget;

enum : int {
  kPickerCancelled = 1223,     // ERROR_CANCELLED: the user cancelled, or the picker could not be shown
  kPickerNoOutput = 160,       // ERROR_BAD_ARGUMENTS: no output string
};

// The picker opened in the parent of initialFolder with that folder chosen
// (at its default place when initialFolder is empty or gone): 0 with the
// chosen path, kPickerCancelled, or kPickerNoOutput.
int SelectDialog(const std::wstring& initialFolder, QWidget* owner, std::wstring* path);
// The simple picker (title string 135) with initialFolder preselected: 0
// when a folder was chosen, 29 when cancelled, 2 without an output string.
int browseForFolder(QWidget* owner, const std::wstring& initialFolder, std::wstring* path);
