/*
 * Keeps one process-wide guarded pointer to a widget, which reads null once the widget is
 * destroyed.
 */
#include "common/ui/owner_window.h"

#include <QPointer>
#include <QWidget>

namespace {

QPointer<QWidget>& Slot() {
  static QPointer<QWidget> window;
  return window;
}

}  // namespace

void SetAppOwnerWindow(QWidget* window) { Slot() = window; }

QWidget* AppOwnerWindow() { return Slot().data(); }
