/*
 * Shows a message box through QMessageBox or, when the environment names a log file, writes a
 * record and answers without opening a window. Both public functions try the record first and take
 * an answer from the environment or a default only when AppendTestRecord reports the switch as on.
 * The style word is read in two parts: its low four bits choose the buttons, the next four the
 * icon.
 */
#include "common/ui/message_box.h"

#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <string>

namespace {

// Any style but MB_YESNO, MB_OKCANCEL included, answers IDOK.
int DefaultAnswer(UINT style) {
  switch (style & 0xF) {
    case MB_YESNO: return IDYES;
    default: return IDOK;
  }
}

// Appends one record to the test log; false when the switch is off.
bool AppendTestRecord(const QString& record) {
  const char* log = std::getenv("VESKA_MESSAGEBOX_LOG");
  if (!log || !*log) return false;
  QFile file(QString::fromLocal8Bit(log));
  if (file.open(QIODevice::Append | QIODevice::WriteOnly)) file.write(record.toUtf8());
  // The result tells whether the switch is on, not whether the write worked: with a file that
  // cannot be opened the record is lost, but still no box appears.
  return true;
}

// Turns each line feed into a backslash and an n, so a text of several lines adds no line breaks
// to its record.
QString OneLine(const std::wstring& text) {
  return QString::fromStdWString(text).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// Records the box instead of showing it; true when the test switch is on.
bool RecordInsteadOfShowing(const std::wstring& text, const std::wstring& caption, UINT style, int* answer) {
  if (!AppendTestRecord(QStringLiteral("[MessageBox] style=0x%1 caption=%2 text=%3\n")
                            .arg(style, 0, 16)
                            .arg(QString::fromStdWString(caption))
                            .arg(OneLine(text))))
    return false;
  // An unset or empty variable falls back to the style's default; text with no leading number
  // gives 0.
  const char* given = std::getenv("VESKA_MESSAGEBOX_ANSWER");
  *answer = (given && *given) ? std::atoi(given) : DefaultAnswer(style);
  return true;
}

}  // namespace

bool RecordDialogInsteadOfShowing(UINT dialogId, const std::wstring& caption, const std::wstring& details,
                                  int defaultAnswer, int* answer) {
  if (!AppendTestRecord(QStringLiteral("[Dialog %1] caption=%2 %3\n")
                            .arg(dialogId)
                            .arg(QString::fromStdWString(caption), OneLine(details))))
    return false;
  // Id 130 reads VESKA_DIALOG_130_ANSWER, so one test run can answer different dialogs
  // differently.
  const std::string variable = "VESKA_DIALOG_" + std::to_string(dialogId) + "_ANSWER";
  const char* given = std::getenv(variable.c_str());
  *answer = (given && *given) ? std::atoi(given) : defaultAnswer;
  return true;
}

int ShowMessageBoxText(QWidget* owner, const std::wstring& text, const std::wstring& caption, UINT style) {
  int answer = IDOK;
  if (RecordInsteadOfShowing(text, caption, style, &answer)) return answer;

  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Icons are numbers within these four bits, not separate flags: a warning, 0x30, would also pass
  // bit tests for 0x10 and 0x20, so the whole field is compared.
  switch (style & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (style & 0xF) {
    case MB_OKCANCEL: buttons = QMessageBox::Ok | QMessageBox::Cancel; break;
    case MB_YESNO: buttons = QMessageBox::Yes | QMessageBox::No; break;
    default: break;
  }
  QMessageBox box(icon, QString::fromStdWString(caption), QString::fromStdWString(text), buttons, owner);
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Ok: return IDOK;
    default:  // closed by Escape or the window frame
      return (style & 0xF) == MB_OK ? IDOK : ((style & 0xF) == MB_YESNO ? IDNO : IDCANCEL);
  }
}
