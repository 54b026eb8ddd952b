// CKOVAManagerListCtrl: the report list of update modules (the main dialog's
// target and module lists): column 0 the module's name, column 1 its date,
// several rows selectable, full-row selection shown also without focus, the
// sort arrow on the sort column's header. Each row carries the element it
// shows (owned by the update-information manager). The target list shows a
// badge before the name of every module not yet delivered.
//
// A header click sorts (the same column again turns the direction); a cell
// whose text does not fit shows its full text as a tooltip.
//
// CKOVAManagerComboBox: a combo box whose entries carry an item value.
#pragma once

#include <QComboBox>
#include <QTreeWidget>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/updateinfo/module_marks.h"
#include "manager/distribution/main_dialog_model.h"

class CKOVAManagerListCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  // withBadges: the target list's image column of delivery badges.
  explicit CKOVAManagerListCtrl(QWidget* parent = nullptr, bool withBadges = false);
  ~CKOVAManagerListCtrl() override;

  // A snapshot of the selection, re-applied when it is destroyed: whether the
  // list had the keyboard focus, the focused row, the ids of the selected rows.
  class CItemStatusStore {
   public:
    explicit CItemStatusStore(CKOVAManagerListCtrl& list);
    ~CItemStatusStore();
    CItemStatusStore(const CItemStatusStore&) = delete;
    CItemStatusStore& operator=(const CItemStatusStore&) = delete;

   private:
    CKOVAManagerListCtrl& m_list;
    bool m_hadFocus;
    int m_focused;
    std::unordered_set<std::uint64_t> m_selectedIds;
  };

  // Replaces the rows by elements (badges from IsUndelivered), sorts them and
  // gives the first row the focus.
  void fill(const CElementPtrList& elements);
  void removeAll();
  // The elements in row order.
  CElementPtrList elements() const;
  CElementPtrList selectedElements() const;
  CUpdateInfoElement* elementAt(int row) const;
  // The focused row, -1 when none.
  int focusedIndex() const;
  void setFocusedIndex(int row);
  bool hasSelection() const;
  // Whether the row shows the not-yet-delivered badge.
  bool hasBadge(int row) const;

  // Appends elements (not sorted).
  void append(const CElementPtrList& elements);
  // Removes the rows of these elements.
  void removeElements(const std::set<const CUpdateInfoElement*>& elements);

  const CListSortOrder& sortOrder() const { return m_sort; }
  // The header click: as CListSortOrder::clickColumn, then arrows and order.
  void clickColumn(int column);
  void sortRows();

  // Whether text fits column's cell of row (tooltips).
  bool cellTextFits(int row, int column) const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // marks: the delivery marks read once for all rows (null without badges).
  QTreeWidgetItem* makeItem(CUpdateInfoElement* element, const CDeliveryMarks* marks) const;
  void setUpColumns();
  void sizeColumns();
  void updateSortArrows();

  bool m_withBadges;
  bool m_columnsSet = false;
  CListSortOrder m_sort;
  QIcon m_badgeImages[2];  // 0 delivered (nothing shows), 1 not yet delivered
};

class CKOVAManagerComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit CKOVAManagerComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
  void addEntry(const std::wstring& text, int value);
  // The item value of entry index, -1 without one.
  int itemValue(int index) const;
};
