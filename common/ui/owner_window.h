// The program's main window as the owner of dialogs that are shown without
// one (a worker's question whose window has gone). The main window names
// itself here; dialogs of any layer ask here, so none of them needs to know
// the main window's class. GUI thread only.
#pragma once

class QWidget;

// Sets (or with null clears) the fallback owner; it is forgotten by itself
// when that widget is destroyed.
void SetAppOwnerWindow(QWidget* window);
// The fallback owner, or null.
QWidget* AppOwnerWindow();
