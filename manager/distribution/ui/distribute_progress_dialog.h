// CDistributeProgressDialog: runs one distribution (CDistributeModulesThread)
// and shows it (template 136): a progress bar (1022) over a result list
// (1023) with one row per step, and "閉じる(&C)" (1), enabled once every
// step has reported. Rows: one per module ("ダウンロード：" and its name),
// "アップデート情報の作成", one per delivery folder ("配信:" and the path).
// A step that starts shows "処理中です..."; a finished one its result text.
// A result of 35 shows the signature dialog (154) first; for a module the
// run waits until it is closed. Escape ends the dialog in any state and
// stops the run; the rows not yet reported stay as they are. A client-tool
// module refused by the signature check shows dialog 154 once, not again
// for the cache step's 35. A run refused because another one holds the
// distribution lock (29) shows why above the list, ends the busy cursor
// and enables the close button.
#pragma once

#include <QPixmap>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/updateinfo/update_info_element.h"
#include "manager/res/ui/kova_manager_base_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class CDistributeModulesThread;
class CDistributionWindowObserver;

class CDistributeProgressDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  // Row kinds (rowKind).
  enum RowKind { kRowDownload = 0, kRowLocalCache = 1, kRowDelivery = 2, kRowNone = 3 };
  // Status images of a row.
  enum StatusImage { kImageWaiting = 0, kImageRunning = 1, kImageSucceeded = 2, kImageFailed = 3 };

  explicit CDistributeProgressDialog(QWidget* parent = nullptr);
  // The modules to distribute (in the target list's order); not owned, and
  // not touched by the dialog while the run may append to it.
  explicit CDistributeProgressDialog(std::vector<CUpdateInfoElement>* modules, QWidget* parent = nullptr);
  ~CDistributeProgressDialog() override;

  virtual void setModuleList(std::vector<CUpdateInfoElement>* modules) { m_pModuleList = modules; }
  virtual std::vector<CUpdateInfoElement>* getModuleList() const { return m_pModuleList; }
  // The delivery folders; without this call they are read from the settings
  // file when the dialog opens.
  void setDeliveryFolderList(const std::vector<std::wstring>& folders) { m_givenFolders = folders; }
  const std::vector<std::wstring>& deliveryFolders() const { return m_folders; }
  // How long the run waits for another run to release the distribution
  // lock before it ends with 29 (default 30 seconds).
  void setLockWaitMilliseconds(DWORD milliseconds);

  // The result text of a row's code (string 126 filled with the table of
  // the row's delivery folder for 23).
  virtual std::wstring resultText(int row, int code) const;
  // The string-table id of a result code.
  static UINT resultMessageIdOf(int code);
  // The kind of a row; kRowNone outside the list.
  virtual int rowKind(int row) const;
  // The row's status image (StatusImage), for tests and the list.
  int rowImage(int row) const;
  bool isBusy() const { return m_busy; }

 protected:
  BOOL OnInitDialog() override;
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void reject() override;

  virtual void startDistribution();
  virtual void setUpRows();
  virtual void insertColumns();
  virtual void insertRows();
  virtual void advanceProgress();
  virtual void createStatusImages();
  // Dialog 154, modal, this dialog as owner.
  virtual void showSignatureFailed();

  virtual void OnStepStarted(int row);
  virtual void OnStepFinished(int row, int code);
  // The run ended before its first step: another run kept the lock.
  virtual void OnRunRefused(int code);

 private:
  void buildControls();
  void fitColumns();
  void setRowImage(int row, int image);
  void endBusy();

  QLabel* m_message = nullptr;  // why the run did not start; hidden otherwise
  QProgressBar* m_progress = nullptr;
  QTreeWidget* m_list = nullptr;
  QPushButton* m_close = nullptr;
  std::vector<QPixmap> m_images;

  std::optional<std::vector<std::wstring>> m_givenFolders;
  std::vector<std::wstring> m_folders;
  std::vector<CUpdateInfoElement>* m_pModuleList = nullptr;
  int m_moduleRows = 0;  // modules the rows were built with
  int m_stepsDone = 0;
  int m_stepsTotal = 0;
  bool m_busy = false;
  bool m_clientModuleWarned = false;  // dialog 154 was shown for the client tool's module
  int m_timerId = 0;

  // Declared before the thread, so that it outlives the thread it hears.
  std::unique_ptr<CDistributionWindowObserver> m_observer;
  std::unique_ptr<CDistributeModulesThread> m_thread;
};

// The name the tool's other code knows the dialog by.
using CDistributeModulesDialog = CDistributeProgressDialog;
