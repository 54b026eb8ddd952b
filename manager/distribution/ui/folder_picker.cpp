/*
 * Both functions show a modal directory chooser through one shared helper, which returns an empty
 * string when nothing was chosen. A null output string is refused before a dialog appears, and the
 * path is written only on success, so the caller's string keeps its value on cancel. The two
 * differ in where the dialog opens and in the codes they return.
 */
#include "manager/distribution/ui/folder_picker.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "common/base/result_codes.h"
#include "manager/res/string_table.h"

namespace {

// A modal folder choice; empty when cancelled. The dialog opens in start
// with selected chosen when they are given.
QString PickFolder(QWidget* owner, const QString& title, const QString& start, const QString& selected) {
  QFileDialog dialog(owner, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (!start.isEmpty()) dialog.setDirectory(start);
  if (!selected.isEmpty()) dialog.selectFile(selected);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

// Resolves dots and drops a trailing slash, so /a/b/../c/ becomes /a/c. SelectDialog depends on
// this: with the slash left on, fileName() would be empty and no folder would be marked.
QString NativeFolder(const QString& path) {
  QString clean = QDir::cleanPath(path);
  return clean;
}

}  // namespace

int SelectDialog(const std::wstring& initialFolder, QWidget* owner, std::wstring* path) {
  if (!path) return kPickerNoOutput;
  QString start;
  QString selected;
  if (!initialFolder.empty()) {
    // Opened in the folder's parent with the folder chosen; a root opens in itself.
    const QFileInfo folder(NativeFolder(QString::fromStdWString(initialFolder)));
    if (folder.isDir()) {
      const QDir parent = folder.absoluteDir();
      // /work/ring1 gives start /work and selected ring1. A root has no parent to show, so it
      // becomes the start itself with nothing marked.
      if (folder.isRoot() || parent.absolutePath() == folder.absoluteFilePath()) {
        start = folder.absoluteFilePath();
      } else {
        start = parent.absolutePath();
        selected = folder.fileName();
      }
    }
  }
  const QString chosen = PickFolder(owner, QString(), start, selected);
  if (chosen.isEmpty()) return kPickerCancelled;
  *path = NativeFolder(chosen).toStdWString();
  return 0;
}

int browseForFolder(QWidget* owner, const std::wstring& initialFolder, std::wstring* path) {
  if (!path) return kResultMissingArgument;
  const QString start = QString::fromStdWString(initialFolder);
  const QString chosen = PickFolder(owner, QString::fromStdWString(res::LoadString(IDS_BROWSE_TARGET_TITLE)),
                                    QFileInfo(start).isDir() ? start : QString(), QString());
  if (chosen.isEmpty()) return kResultDialogCancelled;
  *path = NativeFolder(chosen).toStdWString();
  return 0;
}
