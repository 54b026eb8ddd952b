// ShowMessageBox: the message boxes of VESKAManager: the text of a
// string-table id and the caption string 118 (common/ui/message_box.h shows
// them, and records them instead under VESKA_MESSAGEBOX_LOG).
#pragma once

#include "common/ui/message_box.h"
#include "platform/window.h"

class QWidget;

// Returns IDOK, IDCANCEL, IDYES or IDNO.
int ShowMessageBox(UINT stringId, QWidget* owner, UINT style = MB_ICONINFORMATION);
int ShowMessageBox(UINT stringId, HWND owner, UINT style = MB_ICONINFORMATION);
