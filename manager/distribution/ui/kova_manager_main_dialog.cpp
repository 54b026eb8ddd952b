/*
 * The main window lets the user move update modules between a target list and a filtered module
 * list, shows details of the focused target, and starts a distribution or a search. OnInitDialog
 * fills the lists from the update-information manager, which has to be set before. The rows point
 * at the manager's elements, so a search empties both lists before it clears the manager and
 * refills them afterwards. Around a distribution, a search and some of the dialogs the window is
 * marked not ready, and a midday search arriving then is dropped. Targets and filter are stored
 * when changed and again on closing.
 */
#include "manager/distribution/ui/kova_manager_main_dialog.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimerEvent>
#include <QToolTip>
#include <QVBoxLayout>

#include <set>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "common/ui/app_icon.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/distribution/delivery_rings.h"
#include "manager/distribution/distribution_method.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/ui/distribute_progress_dialog.h"
#include "manager/distribution/ui/set_distribution_method_dialog.h"
#include "manager/distribution/ui/set_distribution_target_directory_dialog.h"
#include "manager/net/proxy_auth_manager.h"
#include "manager/net/ui/window_worker_observer.h"
#include "manager/res/main_dialog_resources.h"
#include "manager/res/string_table.h"
#include "manager/res/ui/about_dialog.h"
#include "manager/res/ui/show_message_box.h"
#include "manager/search/ui/search_app_update_info_dialog.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/process.h"

namespace {

QString Q(const wchar_t* text) { return QString::fromStdWString(text); }

QPushButton* MakeButton(QWidget* parent, const wchar_t* text, int id) {
  auto* button = new QPushButton(Q(text), parent);
  CCommonBaseDialog::SetControlId(button, id);
  // Push buttons in a dialog are auto-default and would take Enter while focused. With that off,
  // Enter stays with the distribute button, the dialog's default.
  button->setAutoDefault(false);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const wchar_t* text, int id = 0) {
  auto* label = new QLabel(Q(text), parent);
  if (id) CCommonBaseDialog::SetControlId(label, id);
  return label;
}

QAction* MakeAction(QMenu* menu, const std::wstring& text, UINT id) {
  QAction* action = menu->addAction(QString::fromStdWString(text));
  action->setObjectName(QString::number(id));
  return action;
}

CProxyAuthManager* ProxyAuthManager() {
  CKOVAApp* app = CKOVAApp::Current();
  // Null without an application object; the callers here check for it and then do without an
  // account.
  return app ? app->GetProxyAuthManager() : nullptr;
}

}  // namespace

CKOVAManagerMainDialog::CKOVAManagerMainDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  setObjectName(QString::number(IDD_MAIN_DIALOG));
  setWindowTitle(Q(res::kMainCaption));
  // Large and small icons (icon 128).
  setWindowIcon(LoadAppIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowMinimizeButtonHint);
  buildControls();
}

CKOVAManagerMainDialog::~CKOVAManagerMainDialog() {
  // Also when the program ends while the dialog runs (its modal loop ends
  // without done()).
  if (m_initialized) saveState();
}

void CKOVAManagerMainDialog::Run(QWidget* parent, CUpdateInfoManager& manager, BOOL informationAvailable) {
  CKOVAManagerMainDialog dialog(parent);
  dialog.setUpdateInfoManager(&manager);
  dialog.setInfoAvailable(informationAvailable);
  // The manager and the flag have to be set by now, since OnInitDialog fills the lists from them.
  dialog.DoModal();
}

void CKOVAManagerMainDialog::buildControls() {
  auto* icon = new QLabel(this);
  icon->setPixmap(LoadAppIcon().pixmap(32, 32));
  auto* instruction = MakeLabel(this, res::kMainInstruction);
  instruction->setWordWrap(true);

  m_targetList = new CKOVAManagerListCtrl(this, true);
  SetControlId(m_targetList, IDC_MAIN_TARGET_LIST);
  auto* targetLabel = MakeLabel(this, res::kMainTargetLabel);
  targetLabel->setBuddy(m_targetList);

  m_moduleList = new CKOVAManagerListCtrl(this, false);
  SetControlId(m_moduleList, IDC_MAIN_MODULE_LIST);
  auto* moduleLabel = MakeLabel(this, res::kMainModuleListLabel);
  moduleLabel->setBuddy(m_moduleList);

  m_productFilter = new CKOVAManagerComboBox(this);
  SetControlId(m_productFilter, IDC_MAIN_PRODUCT_FILTER);
  // The box asks for the width of 16 characters whatever it holds, so a long product name cannot
  // widen the right-hand side.
  m_productFilter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  m_productFilter->setMinimumContentsLength(16);

  m_addButton = MakeButton(this, res::kMainAdd, IDC_MAIN_ADD);
  m_removeButton = MakeButton(this, res::kMainRemove, IDC_MAIN_REMOVE);

  m_aboutGroup = new QGroupBox(Q(res::kMainAboutGroup), this);
  SetControlId(m_aboutGroup, IDC_MAIN_ABOUT_GROUP);
  m_descriptionLabel = MakeLabel(m_aboutGroup, L"", IDC_MAIN_DESCRIPTION);
  m_descriptionLabel->setMinimumWidth(60);
  // The text is cut to the label's width, so the text must not determine that width in turn.
  // Ignored lets the layout alone size the label, down to the minimum of 60 pixels.
  m_descriptionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Resize and tooltip events of the label go to the label, not to the dialog; the filter lets
  // eventFilter see them first.
  m_descriptionLabel->installEventFilter(this);
  m_dateLabel = MakeLabel(m_aboutGroup, L"", IDC_MAIN_DATE);
  m_sizeLabel = MakeLabel(m_aboutGroup, L"", IDC_MAIN_SIZE);
  // Outside the group box: the group is disabled without a description,
  // the button has its own rule.
  m_detailsButton = MakeButton(this, res::kMainDetails, IDC_MAIN_DETAILS);
  auto* details = new QGridLayout(m_aboutGroup);
  details->addWidget(m_descriptionLabel, 0, 0, 1, 4);
  details->addWidget(MakeLabel(m_aboutGroup, res::kMainDateCaption, IDC_MAIN_DATE_CAPTION), 1, 0);
  details->addWidget(MakeLabel(m_aboutGroup, res::kMainColon, IDC_MAIN_DATE_COLON), 1, 1);
  details->addWidget(m_dateLabel, 1, 2);
  details->addWidget(MakeLabel(m_aboutGroup, res::kMainSizeCaption, IDC_MAIN_SIZE_CAPTION), 2, 0);
  details->addWidget(MakeLabel(m_aboutGroup, res::kMainColon, IDC_MAIN_SIZE_COLON), 2, 1);
  details->addWidget(m_sizeLabel, 2, 2);
  details->setColumnStretch(2, 1);

  m_distributeButton = MakeButton(this, res::kMainDistribute, IDC_MAIN_DISTRIBUTE);
  m_distributeButton->setDefault(true);
  m_optionsButton = MakeButton(this, res::kMainOptions, IDC_MAIN_OPTIONS);
  auto* closeButton = MakeButton(this, res::kMainClose, IDC_MAIN_CLOSE);

  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(instruction, 1);

  auto* left = new QVBoxLayout;
  left->addWidget(targetLabel);
  left->addWidget(m_targetList, 1);
  auto* about = new QHBoxLayout;
  about->addWidget(m_aboutGroup, 1);
  about->addWidget(m_detailsButton, 0, Qt::AlignBottom);
  left->addLayout(about);

  auto* middle = new QVBoxLayout;
  middle->addStretch(1);
  middle->addWidget(m_addButton);
  middle->addWidget(m_removeButton);
  middle->addStretch(2);

  auto* right = new QVBoxLayout;
  right->addWidget(moduleLabel);
  right->addWidget(m_productFilter);
  right->addWidget(m_moduleList, 1);

  auto* lists = new QHBoxLayout;
  lists->addLayout(left, 1);
  lists->addLayout(middle);
  lists->addLayout(right, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_distributeButton);
  buttons->addWidget(m_optionsButton);
  buttons->addWidget(closeButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(lists, 1);
  layout->addLayout(buttons);
  resize(760, 480);

  // Menu 148.
  m_optionsMenu = new QMenu(this);
  m_optionsMenu->setObjectName(QString::number(IDR_OPTIONS_MENU));
  for (const auto& [text, id] : {std::pair{res::kMenuProxy, ID_OPTIONS_PROXY},
                                 std::pair{res::kMenuTargetDir, ID_OPTIONS_TARGET_DIR},
                                 std::pair{res::kMenuMethod, ID_OPTIONS_METHOD}}) {
    QAction* action = MakeAction(m_optionsMenu, text, id);
    // Each action needs its own copy of the id, because the loop's binding is gone when the menu
    // is used.
    connect(action, &QAction::triggered, this, [this, id = id] { OnCommand(id); });
  }

  // The system menu's own entries, after a separator each.
  m_systemMenu = new QMenu(this);
  m_systemMenu->setObjectName(QStringLiteral("sysmenu"));
  m_systemMenu->addSeparator();
  m_clearPrivacyAction = MakeAction(m_systemMenu, res::LoadString(IDS_CLEAR_PRIVACY), IDM_CLEAR_PRIVACY);
  connect(m_clearPrivacyAction, &QAction::triggered, this, [this] { OnCommand(IDM_CLEAR_PRIVACY); });
  m_systemMenu->addSeparator();
  QAction* aboutAction = MakeAction(m_systemMenu, res::LoadString(IDS_ABOUTBOX), IDM_ABOUTBOX);
  connect(aboutAction, &QAction::triggered, this, [this] { OnCommand(IDM_ABOUTBOX); });
  auto* systemMenuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  connect(systemMenuKey, &QShortcut::activated, this,
          [this] { m_systemMenu->popup(mapToGlobal(QPoint(0, 0))); });

  connect(m_addButton, &QPushButton::clicked, this, &CKOVAManagerMainDialog::OnAdd);
  connect(m_removeButton, &QPushButton::clicked, this, &CKOVAManagerMainDialog::OnRemove);
  connect(m_distributeButton, &QPushButton::clicked, this, &CKOVAManagerMainDialog::OnDistribute);
  connect(m_detailsButton, &QPushButton::clicked, this, &CKOVAManagerMainDialog::OnDetails);
  connect(m_optionsButton, &QPushButton::clicked, this, &CKOVAManagerMainDialog::OnOptions);
  connect(closeButton, &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
  connect(m_productFilter, &QComboBox::currentIndexChanged, this, [this] { OnProductFilterChanged(); });
  // Both signals are needed: the details follow the focused row and the buttons follow the
  // selection, and either can change without the other. The module list has no details, so its
  // selection only updates the buttons.
  connect(m_targetList, &QTreeWidget::itemSelectionChanged, this, [this] { updateDetails(); });
  connect(m_targetList, &QTreeWidget::currentItemChanged, this, [this] { updateDetails(); });
  connect(m_moduleList, &QTreeWidget::itemSelectionChanged, this, [this] { updateControls(); });
}

BOOL CKOVAManagerMainDialog::OnInitDialog() {
  m_initialized = true;
  updateClearPrivacyEntry();
  refillLists();
  setReady(TRUE);
  m_timerId = startTimer(kTimerElapseMs);
  return TRUE;
}

void CKOVAManagerMainDialog::updateClearPrivacyEntry() {
  CProxyAuthManager* proxy = ProxyAuthManager();
  m_clearPrivacyAction->setEnabled(proxy && proxy->HasAccount() != 0);
}

// ---------------------------------------------------------------------------
// Lists and filter.

void CKOVAManagerMainDialog::fillTargetList() {
  m_targetList->fill(CMainDialogModel::collectTargetElements(*m_pUpdateInfoManager));
  // The stored keys are replaced by those of the rows now shown.
  saveTargetList();
}

void CKOVAManagerMainDialog::fillModuleList() {
  // A filter change can lead here without a manager, whereas refillLists has already checked for
  // one.
  if (!m_pUpdateInfoManager) return;
  // The result depends on the rows of the target list and on the chosen filter, so both must be up
  // to date before this call.
  m_moduleList->fill(
      CMainDialogModel::collectModuleElements(*m_pUpdateInfoManager, m_targetList->elements(), currentFilterChoice()));
  updateControls();
}

void CKOVAManagerMainDialog::fillProductFilter() {
  const CProductFilterChoice stored = CMainDialogModel::loadProductFilter();
  // Clearing and filling the box would otherwise signal index changes, and OnProductFilterChanged
  // would save a half-built choice over the stored one and refill the module list each time.
  const QSignalBlocker block(m_productFilter);
  m_productFilter->clear();
  m_productFilter->addEntry(res::kFilterAllProducts, kProductFilterAll);
  m_productFilter->addEntry(res::kFilterInstalledProducts, kProductFilterInstalled);
  int select = 0;
  if (m_pUpdateInfoManager) {
    for (const std::wstring& name : CMainDialogModel::collectProductNames(*m_pUpdateInfoManager)) {
      // The count is read before the entry is added and so equals its index: after the two fixed
      // entries the first product is number 2. A stored product that is no longer offered leaves
      // select at 0, the entry for all products.
      if (stored.kind == kProductFilterProduct && name == stored.productName) select = m_productFilter->count();
      m_productFilter->addEntry(name, kProductFilterProduct);
    }
  }
  // The stored kind is used directly as an index. This holds only while the values of these two
  // kinds equal the positions of their entries, 0 and 1, so the order of the two addEntry calls
  // above must not change alone.
  if (stored.kind == kProductFilterAll || stored.kind == kProductFilterInstalled) select = stored.kind;
  m_productFilter->setCurrentIndex(select);
}

CProductFilterChoice CKOVAManagerMainDialog::currentFilterChoice() const {
  CProductFilterChoice choice;
  const int index = m_productFilter->currentIndex();
  // The box is empty until the lists are first filled; the default choice is returned then.
  if (index < 0) return choice;
  choice.kind = m_productFilter->itemValue(index);
  // Only product entries carry a name. The text of the two fixed entries is a label and must not
  // be taken for a product.
  if (choice.kind == kProductFilterProduct) choice.productName = m_productFilter->itemText(index).toStdWString();
  return choice;
}

void CKOVAManagerMainDialog::saveProductFilter() {
  // An empty box holds no choice, and saving the default in its place would overwrite the stored
  // filter.
  if (m_productFilter->currentIndex() < 0) return;
  CMainDialogModel::saveProductFilter(currentFilterChoice());
}

void CKOVAManagerMainDialog::saveTargetList() {
  std::vector<std::wstring> keys;
  for (const CUpdateInfoElement* e : m_targetList->elements()) keys.push_back(e->GetKey());
  CMainDialogModel::saveTargetKeys(keys);
}

void CKOVAManagerMainDialog::OnProductFilterChanged() {
  saveProductFilter();
  fillModuleList();
}

void CKOVAManagerMainDialog::refillLists() {
  m_targetList->removeAll();
  m_moduleList->removeAll();
  if (m_infoAvailable && m_pUpdateInfoManager) {
    // The order matters: the module list is computed from the target rows and the filter. Without
    // information all of this is skipped, and updateDetails below then clears the texts and
    // disables the buttons that depend on the lists.
    fillTargetList();
    fillProductFilter();
    fillModuleList();
  }
  updateDetails();
}

void CKOVAManagerMainDialog::moveModules(CKOVAManagerListCtrl& source, CKOVAManagerListCtrl& destination,
                                         const CProductFilterChoice& choice) {
  {
    // Both stores act at the end of this block. In the source the focus keeps its row number,
    // where a following module has moved up; in the destination the new rows arrive unselected,
    // because their ids are not in its snapshot.
    CKOVAManagerListCtrl::CItemStatusStore sourceStatus(source);
    CKOVAManagerListCtrl::CItemStatusStore destinationStatus(destination);
    std::set<std::wstring> keys;
    for (const CUpdateInfoElement* e : source.selectedElements()) {
      if (!e->GetKey().empty()) keys.insert(e->GetKey());
    }
    CElementPtrList from = source.elements();
    CElementPtrList to = destination.elements();
    // Marks where the new elements begin, which requires moveByKeys to append them at the end.
    // With 4 elements before and 6 after, those at index 4 and 5 become new rows.
    const std::size_t before = to.size();
    // The installed products are loaded only when the filter asks for them; for other choices an
    // empty set is passed.
    const CInstalledProductKeys installed =
        choice.kind == kProductFilterInstalled ? CInstalledProductKeys::Load() : CInstalledProductKeys();
    const bool added = CMainDialogModel::moveByKeys(from, to, keys, choice, installed);
    // moveByKeys changes only the two copied lists, so the rows to delete are found by comparing
    // the source's rows with what is left in its copy. This does not depend on added, since rows
    // may have to go even when none is shown on the other side.
    const std::set<const CUpdateInfoElement*> kept(from.begin(), from.end());
    std::set<const CUpdateInfoElement*> removed;
    for (const CUpdateInfoElement* e : source.elements()) {
      if (!kept.count(e)) removed.insert(e);
    }
    source.removeElements(removed);
    if (added) {
      destination.append(CElementPtrList(to.begin() + static_cast<std::ptrdiff_t>(before), to.end()));
      destination.sortRows();
    }
    if (&source == m_targetList || &destination == m_targetList) saveTargetList();
  }
  // Stands after the block so that it reads the focus and selection the stores have put back.
  updateDetails();
}

// Only the module list is filtered. A move to the targets therefore passes a default choice, and a
// move back passes the filter in force, which decides what may appear there.
void CKOVAManagerMainDialog::OnAdd() { moveModules(*m_moduleList, *m_targetList, CProductFilterChoice{}); }

void CKOVAManagerMainDialog::OnRemove() { moveModules(*m_targetList, *m_moduleList, currentFilterChoice()); }

// ---------------------------------------------------------------------------
// Details and control states.

void CKOVAManagerMainDialog::updateDetails() {
  const int focused = m_targetList->focusedIndex();
  // The details belong to the focused row, whatever is selected; without one a null element is
  // passed on.
  const CModuleDetails details = CModuleDetails::Of(focused >= 0 ? m_targetList->elementAt(focused) : nullptr);
  // The full description and the address are kept as members because showDescription and
  // updateControls, called below, read them from there.
  m_description = details.description;
  m_infoAddress = details.info;
  m_dateLabel->setText(QString::fromStdWString(details.date));
  m_sizeLabel->setText(QString::fromStdWString(details.size));
  showDescription();
  updateControls();
}

void CKOVAManagerMainDialog::showDescription() {
  const QString full = QString::fromStdWString(m_description);
  const int width = m_descriptionLabel->contentsRect().width();
  // The cut starts from the full text each time, so a wider label gets its words back. A label
  // without a width yet takes the whole text, and its resize event comes back here to shorten it.
  m_descriptionLabel->setText(width > 0 ? m_descriptionLabel->fontMetrics().elidedText(full, Qt::ElideRight, width)
                                        : full);
}

BOOL CKOVAManagerMainDialog::descriptionFitsLabel() const {
  // Measures the full description, not the label's text, which may already be shortened and would
  // then seem to fit.
  const int needed = m_descriptionLabel->fontMetrics().horizontalAdvance(QString::fromStdWString(m_description));
  return needed <= m_descriptionLabel->contentsRect().width() ? TRUE : FALSE;
}

void CKOVAManagerMainDialog::updateControls() {
  const bool haveDescription = !m_description.empty();
  m_aboutGroup->setEnabled(haveDescription);  // with its labels
  m_detailsButton->setEnabled(!m_infoAddress.empty());
  m_addButton->setEnabled(m_moduleList->topLevelItemCount() > 0 && m_moduleList->hasSelection());
  m_removeButton->setEnabled(m_targetList->topLevelItemCount() > 0 && m_targetList->hasSelection());
  // One target row is enough, selected or not, because OnDistribute takes the whole list.
  m_distributeButton->setEnabled(m_infoAvailable && m_targetList->topLevelItemCount() > 0);
}

void CKOVAManagerMainDialog::resizeEvent(QResizeEvent* e) {
  CKOVAManagerBaseDialog::resizeEvent(e);
  showDescription();
}

bool CKOVAManagerMainDialog::eventFilter(QObject* watched, QEvent* e) {
  // A resize is only observed and goes on to the base class. A tooltip event is consumed below, so
  // the label does not handle it as well.
  if (watched == m_descriptionLabel && e->type() == QEvent::Resize) showDescription();
  if (watched == m_descriptionLabel && e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    if (descriptionFitsLabel()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdWString(m_description), m_descriptionLabel);
    }
    return true;
  }
  return CKOVAManagerBaseDialog::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------
// Commands.

int CKOVAManagerMainDialog::showMessage(UINT id) { return ShowMessageBox(id, this, MB_ICONINFORMATION); }

BOOL CKOVAManagerMainDialog::hasDeliveryFolders() const {
  CDistributionTargetManager targets;
  return targets.loadTargets(nullptr) > 0 ? TRUE : FALSE;
}

void CKOVAManagerMainDialog::OnDistribute() {
  CDistributionTargetManager targets;
  // The list loaded here is also the one handed to the progress dialog, so the run uses exactly
  // the folders that were checked.
  if (targets.loadTargets(nullptr) <= 0) {
    showMessage(IDS_NO_TARGET_FOLDER);
    return;
  }
  if (CDeliveryRings().IsHalted()) {
    showMessage(IDS_DISTRIBUTION_HALTED);
    return;
  }
  {
    // Written back, so that a missing value becomes 0.
    CCommonSettingsManager settings;
    SetDistributionMethodChoice(settings, GetDistributionMethodChoice(settings));
  }
  if (!m_pUpdateInfoManager) return;
  std::vector<CUpdateInfoElement> modules;
  // Copies are passed on, because the run may append to this vector; the manager's elements and
  // the rows pointing at them stay untouched.
  for (const CUpdateInfoElement* e : m_targetList->elements()) modules.push_back(*e);
  m_notDistributing = FALSE;
  // The progress dialog runs its own message loop, in which the midday message can arrive. While
  // not ready, OnStartSearchUpdateInfo ignores it, so the manager's elements are not replaced
  // during a run.
  setReady(FALSE);
  runDistributeProgressDialog(modules, targets.targets());
  setReady(TRUE);
  m_notDistributing = TRUE;
  // The refill reads the delivery marks again for the badges. The stores are taken before it and
  // destroyed after it, at the end of the method, so they apply the old selection to the new rows.
  CKOVAManagerListCtrl::CItemStatusStore targetStatus(*m_targetList);
  CKOVAManagerListCtrl::CItemStatusStore moduleStatus(*m_moduleList);
  refillLists();
}

void CKOVAManagerMainDialog::OnDetails() {
  if (!m_infoAddress.empty()) openAddress(m_infoAddress);
}

void CKOVAManagerMainDialog::openAddress(const std::wstring& address) { platform::OpenUrl(address); }

void CKOVAManagerMainDialog::OnOptions() {
  m_optionsMenu->exec(m_optionsButton->mapToGlobal(m_optionsButton->rect().bottomLeft()));
}

void CKOVAManagerMainDialog::OnCommand(UINT id) {
  switch (id) {
    case ID_OPTIONS_PROXY:
      setReady(FALSE);
      runProxyAccountDialog();
      // The account may have changed in the dialog, so the menu entry for clearing it is brought
      // up to date.
      updateClearPrivacyEntry();
      setReady(TRUE);
      break;
    case ID_OPTIONS_TARGET_DIR: {
      // Starts at 0 so that a dialog left without a change leads to no reset.
      int changed = 0;
      runTargetFolderDialog(&changed);
      if (changed) {
        // The reset comes before the rows are rebuilt, because the badges are read while the list
        // is filled.
        CDistributionTargetManager::ResetDeliveryRecord();
        CKOVAManagerListCtrl::CItemStatusStore status(*m_targetList);
        m_targetList->removeAll();
        if (m_infoAvailable && m_pUpdateInfoManager) {
          fillTargetList();
          updateDetails();
        }
      }
      break;
    }
    case ID_OPTIONS_METHOD:
      if (hasDeliveryFolders()) {
        runDistributionMethodDialog();
      } else {
        showMessage(IDS_NO_TARGET_FOLDER);
      }
      break;
    case IDM_ABOUTBOX:
      setReady(FALSE);
      runAboutDialog();
      setReady(TRUE);
      break;
    case IDM_CLEAR_PRIVACY:
      if (CProxyAuthManager* proxy = ProxyAuthManager()) proxy->ClearAccount();
      showMessage(IDS_PRIVACY_CLEARED);
      m_clearPrivacyAction->setEnabled(false);
      break;
    default:
      break;
  }
}

void CKOVAManagerMainDialog::runProxyAccountDialog() {
  CProxyAuthManager* proxy = ProxyAuthManager();
  if (!proxy) return;
  CWindowWorkerObserver owner(GetSafeHwnd());
  std::wstring userName, password;
  // The name and password returned here are not used further; they only satisfy the call and go
  // away with this method.
  proxy->AskAccount(&owner, &userName, &password);
}

void CKOVAManagerMainDialog::runAboutDialog() {
  CAboutDialog about(this);
  about.DoModal();
}

void CKOVAManagerMainDialog::contextMenuEvent(QContextMenuEvent* e) {
  // A right click on the dialog itself (not on a control): the system menu.
  if (childAt(e->pos()) == nullptr) m_systemMenu->popup(e->globalPos());
}

// ---------------------------------------------------------------------------
// The midday search.

void CKOVAManagerMainDialog::timerEvent(QTimerEvent* e) {
  if (e->timerId() == m_timerId) OnTimerTick(CurrentLocalHour());
}

void CKOVAManagerMainDialog::OnTimerTick(int hour) {
  // Posted and not called, so the search starts from the message loop after the timer handler has
  // returned, and readiness is tested at that moment and not at the tick.
  if (m_noon.tick(hour)) PostMessageW(GetSafeHwnd(), WM_KOVAMANAGER_STARTSEARCHUPDATEINFO, 0, 0);
}

bool CKOVAManagerMainDialog::event(QEvent* e) {
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  // Other messages of this event type are answered with 0 as well and do not reach the base class.
  if (m->message == WM_KOVAMANAGER_STARTSEARCHUPDATEINFO) OnStartSearchUpdateInfo();
  m->result = 0;
  return true;
}

int CKOVAManagerMainDialog::runSearchDialog(UINT* messageId) {
  CSearchAppUpdateInfoDialog search(this);
  search.setUpdateInfoManager(m_pUpdateInfoManager);
  const int result = search.DoModal();
  *messageId = search.getResultMessageId();
  return result;
}

void CKOVAManagerMainDialog::OnStartSearchUpdateInfo() {
  // A request that arrives while another operation runs is dropped, not kept for later.
  if (!m_ready || !m_pUpdateInfoManager) return;
  setReady(FALSE);
  // The selection is kept by id and the rows are gone before the search
  // replaces the elements they point at.
  CKOVAManagerListCtrl::CItemStatusStore targetStatus(*m_targetList);
  CKOVAManagerListCtrl::CItemStatusStore moduleStatus(*m_moduleList);
  m_targetList->removeAll();
  m_moduleList->removeAll();
  // The window is still painted while the search dialog is open, so texts and buttons are matched
  // to the empty lists first. Otherwise the details of a removed module would stay visible.
  updateDetails();
  m_pUpdateInfoManager->Clear();
  UINT messageId = 0;
  if (runSearchDialog(&messageId) == IDOK) {
    // Has to come before the refill, so that the elements it removes get no rows.
    m_pUpdateInfoManager->RemoveSelfUpdateElements();
    m_infoAvailable = TRUE;
  } else {
    if (messageId != 0) showMessage(messageId);
    // The manager was cleared before the search, so nothing is left to show after a failed or
    // cancelled one. With the flag off, refillLists leaves the lists empty and saveState does not
    // write an empty target list over the stored keys.
    m_infoAvailable = FALSE;
  }
  refillLists();
  setReady(TRUE);
}

void CKOVAManagerMainDialog::saveState() {
  if (m_stateSaved) return;
  // Both done() and the destructor come here; the first call saves and the later one finds the
  // flag set.
  m_stateSaved = true;
  // Stops the ticks, so that a closing dialog posts no further search.
  if (m_timerId) killTimer(m_timerId);
  m_timerId = 0;
  saveProductFilter();
  // Lists that were never filled (no information) do not show the stored
  // choice: saving them would forget the administrator's target products.
  if (m_infoAvailable) saveTargetList();
}

void CKOVAManagerMainDialog::done(int result) {
  saveState();
  CKOVAManagerBaseDialog::done(result);
}

// ---------------------------------------------------------------------------
// The dialogs of the distribution.

void CKOVAManagerMainDialog::runDistributeProgressDialog(std::vector<CUpdateInfoElement>& modules,
                                                         const std::vector<std::wstring>& folders) {
  // The dialog holds only a pointer to the vector, which must live until DoModal returns; the
  // local one in OnDistribute does.
  CDistributeProgressDialog progress(&modules, this);
  progress.setDeliveryFolderList(folders);
  progress.DoModal();
}

void CKOVAManagerMainDialog::runTargetFolderDialog(int* changed) {
  CDistributionTargetDialogEditor editor(this);
  CDistributionTargetManager targets;
  // The manager drives the editor and reports through changed, which OnCommand uses to decide on
  // the reset and the refill.
  targets.SetTargetDirWithDialog(&editor, changed);
}

void CKOVAManagerMainDialog::runDistributionMethodDialog() {
  CSetDistributionMethodDialog method(this);
  method.DoModal();
}
