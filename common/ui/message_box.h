// ShowMessageBoxText: the one form of every message box of the programs, a
// ready text and caption with QMessageBox behind it.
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

// The same test switch for the programs' dialogs: with VESKA_MESSAGEBOX_LOG
// set, appends "[Dialog <id>] caption=<caption> <details>" to that file
// (details such as "version=1.0.2.0") and returns true with *answer = the
// number in VESKA_DIALOG_<id>_ANSWER, or defaultAnswer.
bool RecordDialogInsteadOfShowing(UINT dialogId, const std::wstring& caption, const std::wstring& details,
                                  int defaultAnswer, int* answer);

// A box with a ready text; returns IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBoxText(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT style);
