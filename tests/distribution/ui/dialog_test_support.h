// Shared pieces of the distribution dialog tests: messages sent to a dialog
// as its worker would, controls found by id, the message boxes a run
// recorded (VESKA_MESSAGEBOX_LOG), and screenshots for a person to look at.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QTreeWidget>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ui/ui_test_support.h"
#include "platform/window.h"
#include "support/screenshots.h"

namespace distribution_ui_test {

// Delivers a window message to dialog now, as a sent message would.
inline LRESULT Deliver(QObject* dialog, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  platform::KOVAMessageEvent event(message, wParam, lParam);
  QCoreApplication::sendEvent(dialog, &event);
  return event.result;
}

template <class T = QWidget>
T* Control(const QWidget& dialog, int id) {
  return dialog.findChild<T*>(QString::number(id));
}

inline std::wstring CellText(const QWidget& dialog, int row, int column) {
  auto* list = Control<QTreeWidget>(dialog, 1023);
  if (!list || !list->topLevelItem(row)) return L"<no row>";
  return list->topLevelItem(row)->text(column).toStdWString();
}

// The tip of a row's result column.
inline std::wstring RowTip(const QWidget& dialog, int row) {
  auto* list = Control<QTreeWidget>(dialog, 1023);
  if (!list || !list->topLevelItem(row)) return L"<no row>";
  return list->topLevelItem(row)->toolTip(1).toStdWString();
}

inline int RowCount(const QWidget& dialog) {
  auto* list = Control<QTreeWidget>(dialog, 1023);
  return list ? list->topLevelItemCount() : -1;
}

// Message boxes are written to a file instead of being shown while it lives.
class MessageBoxLog {
 public:
  explicit MessageBoxLog(const std::filesystem::path& file) : m_file(file) {
    ::setenv("VESKA_MESSAGEBOX_LOG", file.c_str(), 1);
  }
  ~MessageBoxLog() { ::unsetenv("VESKA_MESSAGEBOX_LOG"); }
  // The records so far (UTF-8, one "[MessageBox] style=0x.. caption=.. text=.." a line).
  std::string Text() const {
    QFile f(QString::fromStdString(m_file.string()));
    if (!f.open(QIODevice::ReadOnly)) return std::string();
    return f.readAll().toStdString();
  }

 private:
  std::filesystem::path m_file;
};

inline bool SaveScreenshot(QWidget& widget, const char* name) {
  return widget.grab().save(QString::fromStdString((veska_test::ScreenshotDir() / name).string()));
}

inline std::string U8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

}  // namespace distribution_ui_test
