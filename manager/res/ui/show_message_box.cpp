/*
 * Turns string ids and native window handles into the text and QWidget owner of a message box.
 */
#include "manager/res/ui/show_message_box.h"

#include <QWidget>

#include "manager/res/string_table.h"

int ShowMessageBox(UINT stringId, QWidget* owner, UINT style) {
  return ShowMessageBoxText(owner, res::LoadString(stringId), res::LoadString(IDS_APP_CAPTION), style);
}

int ShowMessageBox(UINT stringId, HWND owner, UINT style) {
  QWidget* widget = nullptr;
  // A null, destroyed or non-QWidget handle leaves the owner null.
  if (owner && IsWindow(owner)) widget = qobject_cast<QWidget*>(platform::WindowObject(owner));
  return ShowMessageBox(stringId, widget, style);
}
