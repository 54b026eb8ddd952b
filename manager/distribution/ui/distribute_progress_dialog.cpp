/*
 * Shows a distribution run as a list with one row per step and starts the worker that carries it
 * out. OnInitDialog lays out the rows and sets a short timer, whose event starts the worker; its
 * reports arrive as window messages that event() unpacks and passes to the step handlers. Row
 * numbers in those messages are positions in the list: the modules first, then one cache row, then
 * the delivery folders. Each finished step moves the bar on, and the last one enables the Close
 * button.
 */
#include "manager/distribution/ui/distribute_progress_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "common/base/result_codes.h"
#include "common/ui/app_icon.h"
#include "manager/app/kova_manager_messages.h"
#include "manager/app/run_status_store.h"
#include "manager/distribution/distribute_modules_thread.h"
#include "manager/distribution/distribution_step_text.h"
#include "manager/distribution/distribution_target_manager.h"
#include "manager/distribution/ui/distribution_window_observer.h"
#include "manager/distribution/ui/step_status_images.h"
#include "manager/net/ui/untrusted_file_dialog.h"
#include "manager/res/distribution_templates.h"
#include "manager/res/string_table.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace {

constexpr int kStartDelayMs = 1;
constexpr int kColumnWidth = 200;
constexpr int kStatusImageWidth = 18;
constexpr int kFallbackRowHeight = 13;
constexpr int kMaxDialogWidth = 960;
constexpr int kColumnGap = 16;
constexpr const wchar_t* kDistributionTableName = L"DistributionInfo.tbl";

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

}  // namespace

CDistributeProgressDialog::CDistributeProgressDialog(QWidget* parent) : CKOVAManagerBaseDialog(parent) {
  buildControls();
  // The dialog still opens when the worker cannot be created; m_thread is then null, which the
  // methods using it check for.
  try {
    m_thread = std::make_unique<CDistributeModulesThread>();
  } catch (...) {
    m_thread.reset();
  }
}

CDistributeProgressDialog::CDistributeProgressDialog(std::vector<CUpdateInfoElement>* modules, QWidget* parent)
    : CDistributeProgressDialog(parent) {
  // Only the pointer is kept. The caller's vector must outlive the run and keep its size, because
  // the row numbers are worked out from it.
  m_pModuleList = modules;
}

// The worker is given pointers to m_folders and m_observer, so it is ended in the body, before the
// members are destroyed.
CDistributeProgressDialog::~CDistributeProgressDialog() {
  if (m_timerId) killTimer(m_timerId);
  m_timerId = 0;
  // Stops the run (it gives up a sent message it waits on) and waits for it.
  m_thread.reset();
}

void CDistributeProgressDialog::setLockWaitMilliseconds(DWORD milliseconds) {
  if (m_thread) m_thread->setLockWaitMilliseconds(milliseconds);
}

void CDistributeProgressDialog::buildControls() {
  setObjectName(QString::number(IDD_DISTRIBUTE_MODULES));
  setWindowTitle(Q(res::LoadString(IDS_APP_CAPTION)));
  setWindowIcon(LoadAppIcon());
  m_message = new QLabel(this);
  m_message->setWordWrap(true);
  m_message->hide();
  m_progress = new QProgressBar(this);
  SetControlId(m_progress, IDC_DISTRIBUTE_PROGRESS);
  m_progress->setTextVisible(false);
  m_list = new QTreeWidget(this);
  SetControlId(m_list, IDC_DISTRIBUTE_RESULT_LIST);
  m_list->setRootIsDecorated(false);
  m_list->setItemsExpandable(false);
  m_list->setUniformRowHeights(true);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  // Step messages address rows by position, so a reordered list would show results on the wrong
  // rows.
  m_list->setSortingEnabled(false);  // header clicks do not sort
  m_list->header()->setSectionsClickable(false);
  m_list->header()->setStretchLastSection(true);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_close = new QPushButton(Q(res::kDistributeCloseButton), this);
  SetControlId(m_close, IDOK);
  m_close->setDefault(true);
  connect(m_close, &QPushButton::clicked, this, [this] { EndDialog(IDOK); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_message);
  layout->addWidget(m_progress);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);
  resize(520, 320);
}

BOOL CDistributeProgressDialog::OnInitDialog() {
  // Folders given to the dialog take the place of the stored targets. Either way m_folders is a
  // copy, which rows, messages and the worker refer to during the run.
  if (m_givenFolders) {
    m_folders = *m_givenFolders;
  } else {
    CDistributionTargetManager targets;
    targets.loadTargets(nullptr);
    m_folders = targets.targets();
  }
  m_moduleRows = m_pModuleList ? static_cast<int>(m_pModuleList->size()) : 0;
  // One step per row: three modules and two folders make 3 + 1 + 2 = 6 steps.
  m_stepsTotal = static_cast<int>(m_folders.size()) + m_moduleRows + 1;
  m_stepsDone = 0;
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  createStatusImages();
  setUpRows();
  // Stays disabled until endBusy, so the button cannot close the dialog in the middle of a run.
  m_close->setEnabled(false);
  // The timer lets this method return first; the run starts from the event loop.
  m_timerId = startTimer(kStartDelayMs);
  return TRUE;
}

void CDistributeProgressDialog::createStatusImages() {
  // The height of one row, measured with a temporary item.
  int rowHeight = 0;
  auto* probe = new QTreeWidgetItem(m_list, QStringList{QStringLiteral("A")});
  m_list->doItemsLayout();
  rowHeight = m_list->visualItemRect(probe).height();
  // The layout may yield no height. The size hint needs a row as well, so it is asked for before
  // the probe is deleted, and the fixed height is the last resort.
  if (rowHeight <= 0) rowHeight = m_list->sizeHintForRow(0);
  delete probe;
  if (rowHeight <= 0) rowHeight = kFallbackRowHeight;
  m_images = CreateStepStatusImages(kStatusImageWidth, rowHeight);
  m_list->setIconSize(QSize(kStatusImageWidth, rowHeight));
}

void CDistributeProgressDialog::setUpRows() {
  insertColumns();
  insertRows();
}

void CDistributeProgressDialog::insertColumns() {
  m_list->setColumnCount(2);
  m_list->setHeaderLabels({Q(res::kDistributeColumnStep), Q(res::kDistributeColumnResult)});
  m_list->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  m_list->headerItem()->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
  m_list->setColumnWidth(0, kColumnWidth);
  m_list->setColumnWidth(1, kColumnWidth);
}

void CDistributeProgressDialog::insertRows() {
  m_list->clear();
  auto add = [this](const std::wstring& text) {
    auto* item = new QTreeWidgetItem(m_list, QStringList{Q(text), QString()});
    // With no images the icon stays blank instead of indexing an empty list.
    item->setIcon(0, QIcon(m_images.empty() ? QPixmap() : m_images[kImageWaiting]));
    // The image number is stored beside the icon so that rowImage can tell which picture a row
    // shows.
    item->setData(0, Qt::UserRole, int(kImageWaiting));
    item->setToolTip(0, Q(text));
  };
  // This order is what rowKind, resultText and OnStepFinished count on when they turn a row number
  // into a module, the cache or a folder.
  for (int i = 0; i < m_moduleRows; ++i) add(DistributionDownloadRowText((*m_pModuleList)[i].GetName()));
  add(DistributionCacheRowText());
  for (const std::wstring& folder : m_folders) add(DistributionDeliveryRowText(folder));
  fitColumns();
}

void CDistributeProgressDialog::fitColumns() {
  // Columns start 200 pixels wide and grow so that no step name and no
  // result text is cut off; the dialog grows with them (to a limit).
  m_list->resizeColumnToContents(0);
  m_list->setColumnWidth(0, std::max(kColumnWidth, m_list->columnWidth(0) + kColumnGap));
  int result = kColumnWidth;
  // Results arrive only later, so the width is taken in advance from three of the texts that can
  // appear.
  const QFontMetrics metrics(m_list->font());
  for (UINT id : {IDS_RESULT_SOURCE_COPY_FAILED, IDS_RESULT_TABLE_WRITE_FAILED, IDS_RESULT_TARGET_COPY_FAILED})
    result = std::max(result, metrics.horizontalAdvance(Q(res::LoadString(id))) + 16);
  m_list->setColumnWidth(1, result);
  // frame is what the dialog needs besides the list's visible area. With a width of 520, a
  // viewport of 500 and columns of 300 and 250, wanted is 300 + 250 + 20 + 8 = 578. The dialog is
  // only ever widened here, never narrowed.
  const int frame = width() - m_list->viewport()->width();
  const int wanted = std::min(kMaxDialogWidth, m_list->columnWidth(0) + result + frame + 8);
  if (wanted > width()) resize(wanted, height());
}

void CDistributeProgressDialog::timerEvent(QTimerEvent* e) {
  if (e->timerId() != m_timerId) return;
  // Killed on its first event, so the run is started once.
  killTimer(m_timerId);
  m_timerId = 0;
  startDistribution();
}

void CDistributeProgressDialog::startDistribution() {
  if (!m_thread) return;  // no worker: the rows stay waiting, only Escape ends the dialog
  // The observer, the folders and the modules are all handed over before start(), so the worker
  // finds them in place from its first step.
  m_observer = std::make_unique<CDistributionWindowObserver>(GetSafeHwnd());
  m_thread->setObserver(m_observer.get());
  m_thread->setDeliveryFolderList(&m_folders);
  m_thread->setModuleList(m_pModuleList);
  // Set before start(), because OnRunRefused ignores a refusal while this flag is clear.
  m_busy = true;
  setCursor(Qt::BusyCursor);
  m_thread->start();
}

// With three modules, rows 0 to 2 are downloads, row 3 is the cache and the rows from 4 on are
// deliveries.
int CDistributeProgressDialog::rowKind(int row) const {
  const int rows = m_list->topLevelItemCount();
  if (row < 0 || row >= rows) return kRowNone;
  if (row < m_moduleRows) return kRowDownload;
  if (row == m_moduleRows) return kRowLocalCache;
  return kRowDelivery;
}

int CDistributeProgressDialog::rowImage(int row) const {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  return item ? item->data(0, Qt::UserRole).toInt() : -1;
}

void CDistributeProgressDialog::setRowImage(int row, int image) {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  // An unknown row or image number changes nothing, so the icon and the stored number stay in
  // step.
  if (!item || image < 0 || image >= static_cast<int>(m_images.size())) return;
  item->setIcon(0, QIcon(m_images[static_cast<std::size_t>(image)]));
  item->setData(0, Qt::UserRole, image);
}

UINT CDistributeProgressDialog::resultMessageIdOf(int code) { return DistributionResultMessageId(code); }

std::wstring CDistributeProgressDialog::resultText(int row, int code) const {
  const UINT id = resultMessageIdOf(code);
  // Only this text takes the path of a table; the others are returned as they are. With three
  // modules, row 5 is folder 5 - 3 - 1 = 1. For a row that is no delivery the path stays empty.
  if (id != IDS_RESULT_DELETE_FAILED) return res::LoadString(id);
  const int folder = row - m_moduleRows - 1;
  std::wstring table;
  if (folder >= 0 && folder < static_cast<int>(m_folders.size()))
    table = platform::JoinPath(m_folders[static_cast<std::size_t>(folder)], kDistributionTableName);
  return platform::Format(res::LoadString(id).c_str(), table);
}

void CDistributeProgressDialog::showSignatureFailed() { ShowSignatureFailedDialog(GetSafeHwnd()); }

void CDistributeProgressDialog::OnStepStarted(int row) {
  QTreeWidgetItem* item = m_list->topLevelItem(row);
  if (!item) return;
  setRowImage(row, kImageRunning);
  item->setText(1, Q(res::kDistributeStepRunning));
  m_list->scrollToItem(item);
}

void CDistributeProgressDialog::OnStepFinished(int row, int code) {
  // The rows after the downloads and the cache row are the delivery folders.
  const int folder = row - m_moduleRows - 1;
  // Failures are recorded as well as successes. With three modules, row 3 gives -1 and is skipped,
  // and row 4 gives folder 0.
  if (folder >= 0 && static_cast<std::size_t>(folder) < m_folders.size())
    CRunStatusStore().RecordDelivery(m_folders[static_cast<std::size_t>(folder)], code);
  // The cache step ends with 35 when the client tool's module was refused:
  // its warning was shown then, one warning per refused file.
  const bool warned = rowKind(row) == kRowLocalCache && m_clientModuleWarned;
  if (code == kResultNotSignedByVendor && !warned) showSignatureFailed();
  if (QTreeWidgetItem* item = m_list->topLevelItem(row)) {
    // A folder left for the pilot ring's soak or pinned by a rollback did not fail.
    const bool left = code == kResultWaitingForSoak || code == kResultFolderPinned;
    // A folder that was left gets the waiting picture back, yet its step still counts as done
    // below.
    setRowImage(row, code == kResultSuccess ? kImageSucceeded : left ? kImageWaiting : kImageFailed);
    const QString text = Q(resultText(row, code));
    item->setText(1, text);
    // The column has room for the result text; the system's words for a
    // failure and the path it concerns go to the row's tip.
    const std::wstring cause = code != kResultSuccess && m_observer ? m_observer->causeOf(row) : std::wstring();
    item->setToolTip(1, cause.empty() ? text : text + QStringLiteral("\n") + Q(cause));
  }
  // Outside the item check, so a step counts even when its row is not found.
  advanceProgress();
}

void CDistributeProgressDialog::advanceProgress() {
  const int total = m_stepsTotal > 0 ? m_stepsTotal : 1;
  if (m_stepsDone < total) ++m_stepsDone;
  // Adding half the total rounds to the nearest percent: of six steps the first gives (100 + 3) /
  // 6 = 17 and the last 603 / 6 = 100. The long long factor keeps the product from overflowing an
  // int.
  if (m_progress->value() < 100) m_progress->setValue(static_cast<int>((100ll * m_stepsDone + total / 2) / total));
  // Failed steps count too, so the run ends here only after as many reports as there are rows.
  if (m_stepsDone == total) endBusy();
}

void CDistributeProgressDialog::endBusy() {
  // Enabled before it is given the focus, since a disabled button does not take it.
  m_close->setEnabled(true);
  m_close->setFocus();
  m_busy = false;
  setCursor(Qt::ArrowCursor);
}

void CDistributeProgressDialog::OnRunRefused(int code) {
  // Other codes, and refusals that come when no run is under way, leave the dialog as it is.
  if ((code != kResultDistributionBusy && code != kResultHalted) || !m_busy) return;
  m_message->setText(code == kResultHalted ? Q(res::LoadString(IDS_DISTRIBUTION_HALTED)) : Q(res::kDistributeBusyText));
  m_message->show();
  // Called directly because a refusal does not bring the step count to its total, and Close would
  // otherwise stay disabled.
  endBusy();
}

void CDistributeProgressDialog::reject() {
  // Escape (or the cancel message): the run stops; a sent message it waits
  // on is given up first, so this never waits for a worker that waits here.
  if (m_thread) m_thread->stop();
  m_busy = false;
  unsetCursor();
  CKOVAManagerBaseDialog::reject();
}

bool CDistributeProgressDialog::event(QEvent* e) {
  // Window messages arrive as one Qt event type; all other events belong to the base class.
  if (e->type() != platform::KOVAMessageEvent::EventType()) return CKOVAManagerBaseDialog::event(e);
  auto* m = static_cast<platform::KOVAMessageEvent*>(e);
  switch (m->message) {
    case WM_KOVAMANAGER_STEPSTARTED:
      OnStepStarted(static_cast<int>(m->wParam));
      break;
    case WM_KOVAMANAGER_STEPFINISHED:
      OnStepFinished(static_cast<int>(m->wParam), static_cast<int>(m->lParam));
      break;
    case WM_KOVAMANAGER_CLIENTMODULEUNTRUSTED:
      m_clientModuleWarned = true;
      showSignatureFailed();
      break;
    case WM_KOVAMANAGER_POSTERROR:
      OnRunRefused(static_cast<int>(m->wParam));
      break;
    case WM_KOVAMANAGER_THREADCANCELLED:
      // Sent back through the message queue rather than calling reject() here, so that stopping
      // the worker happens after this message has been answered.
      PostMessageW(GetSafeHwnd(), WM_COMMAND, IDCANCEL, 0);
      break;
    case WM_COMMAND:
      // The low word carries the command id. A dialog that is already hidden ignores the cancel,
      // so a late second one does nothing.
      if ((m->wParam & 0xFFFF) == IDCANCEL && isVisible()) reject();
      break;
    default:
      break;
  }
  // Messages not listed above are also answered with 0 and do not reach the base class.
  m->result = 0;
  return true;
}
