// ShowMessageBox: the one form of every message box of VESKAManager: the
// text of a string-table id, the caption string 118, QMessageBox behind it.
//
// With the environment variable VESKA_MESSAGEBOX_LOG set to a file path, no
// box is shown: the caption and text are appended to that file (UTF-8, one
// record per box) and the box answers at once with its default button (or
// with the number in VESKA_MESSAGEBOX_ANSWER). Tests of the real programs
// use this to observe their messages without a person at the screen.
#pragma once

#include <string>

#include "platform/window.h"

class QWidget;

// Returns IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBox(UINT stringId, QWidget* owner, UINT style = MB_ICONINFORMATION);
int ShowMessageBox(UINT stringId, HWND owner, UINT style = MB_ICONINFORMATION);
// A box with a ready text (for texts that are formatted first).
int ShowMessageBoxText(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT style);
