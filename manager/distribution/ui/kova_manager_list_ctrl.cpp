/*
 * A tree widget serves as a flat two-column list in which each row stores a bare pointer to its
 * element. Filling and appending create the rows, and sorting, removal and reading back go through
 * the stored pointers, so the elements must stay alive and in place for as long as their rows do.
 * The columns, and the badge icons where wanted, are set up by the first fill or append.
 * Rebuilding rows loses selection and focus, which the sort puts back by item and the status store
 * by element id and row number.
 */
#include "manager/distribution/ui/kova_manager_list_ctrl.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "common/updateinfo/update_info_element.h"
#include "manager/res/main_dialog_resources.h"
#include "manager/res/ui/row_image.h"

namespace {

constexpr int kBadgeWidth = 22;
constexpr int kDefaultRowHeight = 13;
constexpr int kElementRole = Qt::UserRole;
const QColor kMaskColour(255, 0, 255);

// Images 151 (delivered: nothing) and 152 (not yet delivered: "NEW").
QPixmap BadgeBitmap(bool undelivered, int height) {
  const int h = std::min(height, 13);
  QPixmap bitmap(kBadgeWidth, h);
  bitmap.fill(kMaskColour);
  // A delivered module still gets a bitmap, filled with the mask colour alone. Once RowIcon has
  // masked that colour the icon is invisible but keeps its width, so the names of all rows stay
  // aligned.
  if (!undelivered) return bitmap;
  QPainter p(&bitmap);
  // No antialiasing at the badge's edge: a pixel blended with the mask colour
  // would show as a magenta fringe.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD0, 0x20, 0x20));
  p.drawRoundedRect(QRect(0, 0, kBadgeWidth - 1, h), 2, 2);
  // The largest bold font up to the badge's height whose word fits inside.
  QFont font;
  font.setBold(true);
  // For a height of 13 the sizes 9, 8, 7 and 6 are tried in turn, and the first that draws the
  // word in 18 pixels or less is kept. When none fits, the font stays at 6.
  for (int size = std::max(6, h - 4); size >= 6; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(QStringLiteral("NEW")) <= kBadgeWidth - 4) break;
  }
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, kBadgeWidth - 1, h), Qt::AlignCenter, QStringLiteral("NEW"));
  return bitmap;
}

QIcon RowIcon(const QPixmap& bitmap, int rowHeight) {
  QPixmap image;
  if (!CreateRowImage(image, kBadgeWidth, rowHeight, bitmap)) return QIcon();
  // The mask is computed from the finished image, so it has to come after the row image is
  // composed.
  image.setMask(image.createMaskFromColor(kMaskColour));
  return QIcon(image);
}

CUpdateInfoElement* ElementOf(const QTreeWidgetItem* item) {
  // The pointer is kept as an integer, so nothing ties the element's lifetime to the row. A sort
  // or a status store dereferences it, hence the rows must be removed before their elements are
  // freed.
  return item ? reinterpret_cast<CUpdateInfoElement*>(item->data(0, kElementRole).value<quintptr>()) : nullptr;
}

}  // namespace

CKOVAManagerListCtrl::CKOVAManagerListCtrl(QWidget* parent, bool withBadges)
    : QTreeWidget(parent), m_withBadges(withBadges) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSortingEnabled(false);
  setTextElideMode(Qt::ElideRight);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setSortIndicatorShown(true);
  // Selection stays visible without focus.
  QPalette pal = palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(pal);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { clickColumn(column); });
}

CKOVAManagerListCtrl::~CKOVAManagerListCtrl() = default;

void CKOVAManagerListCtrl::setUpColumns() {
  // Later calls return here. resizeEvent tests the same flag, so widths are not set on columns
  // that do not exist yet.
  if (m_columnsSet) return;
  m_columnsSet = true;
  setColumnCount(2);
  setHeaderLabels({QString::fromStdWString(res::kListColumnName), QString::fromStdWString(res::kListColumnDate)});
  if (m_withBadges) {
    // The row height, measured with a temporary item.
    auto* probe = new QTreeWidgetItem(this, {QStringLiteral("0000.00.00"), QStringLiteral("0000.00.00")});
    int rowHeight = visualItemRect(probe).height();
    delete probe;
    // Without a usable measurement the height comes from the font plus 2 pixels, but is at least
    // 13.
    if (rowHeight <= 0) rowHeight = std::max(fontMetrics().height() + 2, kDefaultRowHeight);
    setIconSize(QSize(kBadgeWidth, rowHeight));
    for (int i = 0; i < 2; ++i) m_badgeImages[i] = RowIcon(BadgeBitmap(i == 1, rowHeight), rowHeight);
  }
  updateSortArrows();
  sizeColumns();
}

void CKOVAManagerListCtrl::sizeColumns() {
  // The date column gets room for ten characters plus 24 pixels, and the name column takes the
  // rest but at least 40. With a viewport of 300 and a date width of 90 the name gets 210.
  const int dateWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000.00.00")) + 24;
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  header()->setSectionResizeMode(1, QHeaderView::Interactive);
  setColumnWidth(1, dateWidth);
  setColumnWidth(0, std::max(40, viewport()->width() - dateWidth));
}

void CKOVAManagerListCtrl::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // Both widths are computed anew here, so a column width dragged by the user lasts only until the
  // next resize.
  if (m_columnsSet) sizeColumns();
}

void CKOVAManagerListCtrl::updateSortArrows() {
  // The up arrow for ascending, the down arrow for descending: QHeaderView
  // draws the up arrow for Qt::DescendingOrder.
  header()->setSortIndicator(m_sort.column(), m_sort.ascending(m_sort.column()) ? Qt::DescendingOrder
                                                                                 : Qt::AscendingOrder);
}

QTreeWidgetItem* CKOVAManagerListCtrl::makeItem(CUpdateInfoElement* element, const CDeliveryMarks* marks) const {
  auto* item = new QTreeWidgetItem();
  item->setText(0, QString::fromStdWString(element->GetName()));
  std::wstring date;
  element->FormatLastWriteTime(date, L"%Y.%m.%d");
  item->setText(1, QString::fromStdWString(date));
  item->setData(0, kElementRole, QVariant::fromValue(reinterpret_cast<quintptr>(element)));
  if (m_withBadges && marks) {
    const bool undelivered = !marks->IsDelivered(element->GetId());
    item->setIcon(0, m_badgeImages[undelivered ? 1 : 0]);
    // The badge state lies in column 1 under the role that column 0 uses for the pointer. hasBadge
    // reads it there; a row made without marks has no value and counts as having no badge.
    item->setData(1, kElementRole, undelivered);
  }
  return item;
}

void CKOVAManagerListCtrl::fill(const CElementPtrList& elements) {
  setUpColumns();
  clear();
  append(elements);
  if (topLevelItemCount() > 0) {
    sortRows();
    // The first row becomes current without being selected, so hasSelection() is false after a
    // fill.
    setFocusedIndex(0);
  }
}

void CKOVAManagerListCtrl::removeAll() { clear(); }

void CKOVAManagerListCtrl::append(const CElementPtrList& elements) {
  setUpColumns();
  QList<QTreeWidgetItem*> items;
  CDeliveryMarks marks;
  if (m_withBadges) marks = CDeliveryMarks::Read();
  for (CUpdateInfoElement* e : elements) items.append(makeItem(e, m_withBadges ? &marks : nullptr));
  addTopLevelItems(items);
}

void CKOVAManagerListCtrl::removeElements(const std::set<const CUpdateInfoElement*>& elements) {
  // Runs from the last row upwards, because taking a row out shifts those below it; counting
  // upwards would skip the row after each removed one. The taken item belongs to the caller and is
  // deleted here.
  for (int row = topLevelItemCount() - 1; row >= 0; --row) {
    if (elements.count(ElementOf(topLevelItem(row)))) delete takeTopLevelItem(row);
  }
}

CElementPtrList CKOVAManagerListCtrl::elements() const {
  CElementPtrList out;
  for (int row = 0; row < topLevelItemCount(); ++row) out.push_back(ElementOf(topLevelItem(row)));
  return out;
}

CElementPtrList CKOVAManagerListCtrl::selectedElements() const {
  CElementPtrList out;
  for (int row = 0; row < topLevelItemCount(); ++row) {
    if (topLevelItem(row)->isSelected()) out.push_back(ElementOf(topLevelItem(row)));
  }
  return out;
}

// A row outside the list gives a null item, which ElementOf turns into a null element.
CUpdateInfoElement* CKOVAManagerListCtrl::elementAt(int row) const { return ElementOf(topLevelItem(row)); }

int CKOVAManagerListCtrl::focusedIndex() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

void CKOVAManagerListCtrl::setFocusedIndex(int row) {
  QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
  if (!item) {
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return;
  }
  // NoUpdate moves the focus and leaves the selection alone, while setCurrentItem would also
  // select the row.
  selectionModel()->setCurrentIndex(indexFromItem(item), QItemSelectionModel::NoUpdate);
}

bool CKOVAManagerListCtrl::hasSelection() const { return !selectedItems().isEmpty(); }

bool CKOVAManagerListCtrl::hasBadge(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item && item->data(1, kElementRole).toBool();
}

void CKOVAManagerListCtrl::clickColumn(int column) {
  m_sort.clickColumn(column);
  updateSortArrows();
  sortRows();
}

void CKOVAManagerListCtrl::sortRows() {
  const int count = topLevelItemCount();
  if (count == 0) return;
  QTreeWidgetItem* focused = currentItem();
  std::vector<std::pair<QTreeWidgetItem*, bool>> rows;
  rows.reserve(count);
  for (int row = 0; row < count; ++row) rows.emplace_back(topLevelItem(row), topLevelItem(row)->isSelected());
  // The order comes from the elements and not from the cell texts, and rows that compare equal
  // keep their present order. Selection and focus were noted beforehand because an item loses both
  // when it is taken out.
  std::stable_sort(rows.begin(), rows.end(), [this](const auto& a, const auto& b) {
    return m_sort.less(*ElementOf(a.first), *ElementOf(b.first));
  });
  // While the items are out of the widget only the rows vector refers to them. The blocker keeps
  // the list's listeners from reacting to a half-empty list.
  const QSignalBlocker block(this);
  while (topLevelItemCount() > 0) takeTopLevelItem(0);
  for (const auto& row : rows) addTopLevelItem(row.first);
  for (const auto& row : rows) row.first->setSelected(row.second);
  if (focused) selectionModel()->setCurrentIndex(indexFromItem(focused), QItemSelectionModel::NoUpdate);
}

bool CKOVAManagerListCtrl::cellTextFits(int row, int column) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  if (!item) return true;
  const QRect cell = visualRect(indexFromItem(item, column));
  // A text of 100 pixels with a focus margin of 3 needs 100 + 6 + 6 = 112; in the badge column the
  // icon's 22 and a gap of 4 raise that to 138.
  int needed = fontMetrics().horizontalAdvance(item->text(column)) + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 6;
  if (column == 0 && m_withBadges) needed += iconSize().width() + 4;
  return needed <= cell.width();
}

bool CKOVAManagerListCtrl::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  // Empty space and texts that fit get no tooltip, and one still showing for another cell is taken
  // down. Returning true keeps the base class from showing its own.
  if (!index.isValid() || index.parent().isValid() || cellTextFits(index.row(), index.column())) {
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), visualRect(index));
  return true;
}

CKOVAManagerListCtrl::CItemStatusStore::CItemStatusStore(CKOVAManagerListCtrl& list)
    : m_list(list), m_hadFocus(list.hasFocus()), m_focused(list.focusedIndex()) {
  // Ids are kept instead of pointers, so the selection can be found again after the rows, or even
  // the elements, have been replaced. The focus is kept as a row number and therefore stays at its
  // position, not with its module.
  for (const CUpdateInfoElement* e : list.selectedElements()) m_selectedIds.insert(e->GetId());
}

CKOVAManagerListCtrl::CItemStatusStore::~CItemStatusStore() {
  const int count = m_list.topLevelItemCount();
  // When fewer rows are left the focus goes to the last one: row 5 with 3 rows left becomes 2. An
  // empty list gives -1, which clears the current row.
  const int focused = std::min(m_focused, count - 1);
  const QSignalBlocker block(&m_list);
  for (int row = 0; row < count; ++row) {
    QTreeWidgetItem* item = m_list.topLevelItem(row);
    item->setSelected(m_selectedIds.count(ElementOf(item)->GetId()) != 0);
  }
  m_list.setFocusedIndex(focused);
  if (m_hadFocus) m_list.setFocus(Qt::OtherFocusReason);
  emit m_list.itemSelectionChanged();
}

void CKOVAManagerComboBox::addEntry(const std::wstring& text, int value) {
  addItem(QString::fromStdWString(text), value);
}

int CKOVAManagerComboBox::itemValue(int index) const {
  const QVariant v = itemData(index);
  return v.isValid() ? v.toInt() : -1;
}
