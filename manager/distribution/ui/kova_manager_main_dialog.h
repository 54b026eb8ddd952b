// CKOVAManagerMainDialog: the main dialog (template 135), where the
// administrator chooses what to distribute. The target list (1014) holds
// every module of the update-information keys stored under Target; the
// module list (1044) the other modules that pass the product filter (1043).
// The choices and list contents come from CMainDialogModel; this class shows
// them and runs the dialogs behind its buttons and menus.
//
// Menus: "オプション(&O)" (1038) pops up menu 148 (actions named 32780,
// 32779, 32781). The window's system menu is a pop-up menu of the dialog
// (object name "sysmenu", actions 32772 and 16) opened by a right click on
// the dialog's own surface or by Alt+Space.
#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/distribution/main_dialog_model.h"
#include "manager/distribution/ui/kova_manager_list_ctrl.h"
#include "manager/res/ui/kova_manager_base_dialog.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class CUpdateInfoManager;
class CUpdateInfoElement;

class CKOVAManagerMainDialog : public CKOVAManagerBaseDialog {
  Q_OBJECT
 public:
  static constexpr int kTimerElapseMs = 1800000;  // timer 1: the midday check

  explicit CKOVAManagerMainDialog(QWidget* parent = nullptr);
  ~CKOVAManagerMainDialog() override;

  // Runs the dialog modally on manager (the main window's opener).
  static void Run(QWidget* parent, CUpdateInfoManager& manager, BOOL informationAvailable);

  virtual void setUpdateInfoManager(CUpdateInfoManager* manager) { m_pUpdateInfoManager = manager; }
  virtual void setInfoAvailable(BOOL flag) { m_infoAvailable = flag; }
  virtual BOOL isNotDistributing() const { return m_notDistributing; }
  virtual BOOL isReady() const { return m_ready; }
  virtual void setReady(BOOL flag) { m_ready = flag; }
  virtual void setNoonSearchDone(BOOL flag) { m_noon.setNoonSearchDone(flag != FALSE); }
  virtual BOOL isNoonSearchDone() const { return m_noon.isNoonSearchDone() ? TRUE : FALSE; }
  virtual CUpdateInfoManager* getUpdateInfoManager() const { return m_pUpdateInfoManager; }
  virtual BOOL isInfoAvailable() const { return m_infoAvailable; }
  virtual BOOL descriptionFitsLabel() const;
  virtual BOOL hasDeliveryFolders() const;
  virtual void updateDetails();

  CKOVAManagerListCtrl* targetList() const { return m_targetList; }
  CKOVAManagerListCtrl* moduleList() const { return m_moduleList; }
  CKOVAManagerComboBox* productFilter() const { return m_productFilter; }
  QMenu* optionsMenu() const { return m_optionsMenu; }
  QMenu* systemMenu() const { return m_systemMenu; }
  // The kept texts of the focused target.
  const std::wstring& currentDescription() const { return m_description; }
  const std::wstring& currentInfoAddress() const { return m_infoAddress; }

  // A tick of the 30-minute timer with the local hour (-1: unknown).
  void OnTimerTick(int hour);
  // The commands of the buttons, menu 148 and the system menu.
  void OnAdd();
  void OnRemove();
  void OnDistribute();
  void OnDetails();
  void OnOptions();
  void OnCommand(UINT id);
  // The product filter's entry selected: stored, module list refilled.
  void OnProductFilterChanged();

 protected:
  BOOL OnInitDialog() override;
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void done(int result) override;

  // The dialogs behind the dialog (tests put their own in place).
  // The search of dialog 134 into the manager: IDOK, or the message to show.
  virtual int runSearchDialog(UINT* messageId);
  // The distribution progress dialog on these modules and folders.
  virtual void runDistributeProgressDialog(std::vector<CUpdateInfoElement>& modules,
                                           const std::vector<std::wstring>& folders);
  // Dialog 146; changed is 1 when the folders changed.
  virtual void runTargetFolderDialog(int* changed);
  // Dialog 149, the distribution method.
  virtual void runDistributionMethodDialog();
  virtual void runAboutDialog();
  virtual void runProxyAccountDialog();
  virtual void openAddress(const std::wstring& address);

  virtual void OnStartSearchUpdateInfo();

 private:
  void buildControls();
  // Kills the timer and stores the filter and the targets, once.
  void saveState();
  void fillTargetList();
  void fillProductFilter();
  void fillModuleList();
  void refillLists();
  void saveTargetList();
  void saveProductFilter();
  CProductFilterChoice currentFilterChoice() const;
  void moveModules(CKOVAManagerListCtrl& source, CKOVAManagerListCtrl& destination,
                   const CProductFilterChoice& choice);
  void updateControls();
  void updateClearPrivacyEntry();
  void showDescription();
  int showMessage(UINT id);

  CKOVAManagerListCtrl* m_targetList = nullptr;
  CKOVAManagerListCtrl* m_moduleList = nullptr;
  CKOVAManagerComboBox* m_productFilter = nullptr;
  QLabel* m_descriptionLabel = nullptr;
  QLabel* m_dateLabel = nullptr;
  QLabel* m_sizeLabel = nullptr;
  QGroupBox* m_aboutGroup = nullptr;
  QPushButton* m_detailsButton = nullptr;
  QPushButton* m_addButton = nullptr;
  QPushButton* m_removeButton = nullptr;
  QPushButton* m_distributeButton = nullptr;
  QPushButton* m_optionsButton = nullptr;
  QMenu* m_optionsMenu = nullptr;
  QMenu* m_systemMenu = nullptr;
  QAction* m_clearPrivacyAction = nullptr;

  CUpdateInfoManager* m_pUpdateInfoManager = nullptr;
  BOOL m_infoAvailable = FALSE;
  BOOL m_ready = FALSE;
  BOOL m_notDistributing = TRUE;
  CNoonSearchTrigger m_noon;
  int m_timerId = 0;
  bool m_initialized = false;
  bool m_stateSaved = false;
  std::wstring m_description;
  std::wstring m_infoAddress;
};
