/*
 * Carries one update from instruction file to completion dialog. Run gets the path, lets
 * ReadInstructions fill a CSelfUpdateInfo, hands that to RunInstaller and, on success, records and
 * announces the version. A failed read or install ends the run before the later steps.
 * CreateHiddenWindow is separate and has to come first if a second updater is to reach this one
 * during the run.
 */
#include "updater/ui/self_updater_flow.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <cstdlib>
#include <ctime>

#include "common/self_update_exit_codes.h"
#include "common/ui/message_box.h"
#include "common/window_class_channel.h"
#include "platform/fileutil.h"
#include "updater/installed_update_record.h"
#include "updater/res/updater_strings.h"
#include "updater/self_update_installer.h"
#include "updater/self_update_instructions.h"
#include "updater/ui/complete_update_dialog.h"

namespace {

const char* MessageLog() {
  const char* log = std::getenv("VESKA_MESSAGEBOX_LOG");
  return (log && *log) ? log : nullptr;
}

void RecordDialog(const char* log, const QString& caption, const QString& version) {
  QFile file(QString::fromLocal8Bit(log));
  // Append keeps the lines of earlier dialogs; if the file cannot be opened, the line is dropped
  // silently. The two-argument arg() fills both places in one pass, so a caption containing "%3"
  // is not expanded.
  if (file.open(QIODevice::Append | QIODevice::WriteOnly))
    file.write(QStringLiteral("[Dialog %1] caption=%2 version=%3\n")
                   .arg(IDD_COMPLETE_UPDATE)
                   .arg(caption, version)
                   .toUtf8());
}

}  // namespace

CSelfUpdaterFlow::CSelfUpdaterFlow() : QWidget(nullptr, Qt::Tool) {
  setWindowTitle(QString::fromStdWString(updater_res::kWindowTitle));
  setObjectName(QString::fromStdWString(updater_res::kWindowClass));
  setGeometry(0, 0, 0, 0);
}

CSelfUpdaterFlow::~CSelfUpdaterFlow() = default;

bool CSelfUpdaterFlow::CreateHiddenWindow() {
  m_classServer = std::make_unique<CWindowClassServer>(updater_res::kWindowClass, platform::RegisterWindow(this));
  // The main window stays hidden, so the handler raises the open modal dialog instead; with none
  // open it does nothing.
  m_classServer->SetForegroundHandler([] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      modal->raise();
      modal->activateWindow();
    }
  });
  // Without a private runtime folder (root under pkexec may have none) a
  // second updater simply finds no window to bring to the front.
  m_classServer->Listen();
  return true;
}

DWORD CSelfUpdaterFlow::Run(const CSelfUpdaterCommandLineInfo& commandLine) {
  std::wstring path;
  commandLine.GetIniPath(path);
  if (path.empty()) {
    ShowMessage(IDS_UPDATER_UPDATE_FAILED);
    return kSelfUpdateExitNoInstructions;
  }
  CSelfUpdateInfo info;
  if (ReadInstructions(path, info) != kSelfUpdateExitSuccess) {
    ShowMessage(IDS_UPDATER_UPDATE_FAILED);
    return kSelfUpdateExitNoInstructions;
  }
  const DWORD result = RunInstaller(info);
  // For example, 3010 passes this test and Run ends with 0, while a failing code is returned
  // unchanged.
  if (!IsSelfUpdateSuccess(result)) return result;
  RecordInstalledUpdate(info);
  std::wstring version;
  info.GetVersionText(version);
  ShowCompleteDialog(version);
  return kSelfUpdateExitSuccess;
}

DWORD CSelfUpdaterFlow::ReadInstructions(const std::wstring& path, CSelfUpdateInfo& info) {
  // ReadIni reads a plain file once and refuses a link, FIFO or device,
  // whatever is put under the name meanwhile.
  if (!info.ReadIni(path.c_str(), false)) return kSelfUpdateExitNoInstructions;
  // A non-zero result means refusal; it shares the code of an unreadable file, so Run treats both
  // alike.
  if (SelfUpdateInstructionsRefusal(info)) return kSelfUpdateExitNoInstructions;
  return kSelfUpdateExitSuccess;
}

DWORD CSelfUpdaterFlow::RunInstaller(const CSelfUpdateInfo& info) {
  CSelfUpdateInstaller installer;
  return installer.Run(info);
}

int CSelfUpdaterFlow::RecordInstalledUpdate(const CSelfUpdateInfo& info) {
  return WriteInstalledUpdateRecord(info, static_cast<std::int64_t>(std::time(nullptr)));
}

int CSelfUpdaterFlow::ShowMessage(UINT stringId) {
  const std::wstring text = updater_res::LoadString(stringId);
  if (text.empty()) return IDCANCEL;
  return ShowMessageBoxText(this, text, updater_res::kMessageCaption, MB_ICONINFORMATION);
}

void CSelfUpdaterFlow::ShowCompleteDialog(const std::wstring& version) {
  CCompleteUpdateDialog dialog(this);
  // Must precede DoModal, because the label is filled when the dialog initialises.
  dialog.SetVersionText(version);
  if (const char* log = MessageLog()) {
    // Queued before DoModal, which blocks until the dialog closes; the timer fires once events are
    // processed. With the dialog as context object, the callback cannot run after it is destroyed,
    // which keeps the captured reference valid.
    QTimer::singleShot(0, &dialog, [&dialog, log] {
      const QWidget* label = dialog.GetDlgItem(IDC_COMPLETE_VERSION);
      RecordDialog(log, dialog.windowTitle(), label ? label->property("text").toString() : QString());
      dialog.EndDialog(IDOK);
    });
  }
  dialog.DoModal();
}
