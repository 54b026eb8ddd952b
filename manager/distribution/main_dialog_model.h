// The choices of the main dialog without any widget: which modules go into
// the target list and the module list, the product filter and its stored
// choice, the stored target keys, the order of a list, the detail texts of a
// module and the midday search trigger. The dialog (ui/) shows what this
// answers; tests drive it directly.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

class CUpdateInfoElement;
class CUpdateInfoManager;

// Item values of the product filter's entries.
enum : int {
  kProductFilterAll = 0,        // "すべての製品"
  kProductFilterInstalled = 1,  // "この PC にインストールされている製品"
  kProductFilterProduct = 2,    // one product name
};

// A product filter entry: its kind and, for kind 2, the product name.
struct CProductFilterChoice {
  int kind = kProductFilterAll;
  std::wstring productName;
  bool operator==(const CProductFilterChoice&) const = default;
};

// The update-information keys of the products installed on this computer:
// the sub-key names under HKEY_LOCAL_MACHINE ...\TavrinOnlineUpdate\UpdateInfoKey.
class CInstalledProductKeys {
 public:
  // Reads the sub-key names now (names of up to 1024 characters).
  static CInstalledProductKeys Load();
  explicit CInstalledProductKeys(std::set<std::wstring> keys = {}) : m_keys(std::move(keys)) {}
  bool Contains(const std::wstring& key) const { return m_keys.count(key) != 0; }

 private:
  std::set<std::wstring> m_keys;
};

// "a,b" split at ",", empty parts kept (they match nothing but an empty name).
std::vector<std::wstring> SplitProductNames(const std::wstring& names);

// Whether element passes the filter entry (kind 0 all; 1 the key is
// "tavrincommon" or an installed product's key, never an empty key; 2 a name
// of choice.productName split at "," equals one of the element's product
// names; anything else nothing). Exact, case-sensitive comparisons.
bool matchesProductFilter(const CUpdateInfoElement& element, const CProductFilterChoice& choice,
                          const CInstalledProductKeys& installed);

using CElementPtrList = std::vector<CUpdateInfoElement*>;

// The stored choices and the list contents of the main dialog.
class CMainDialogModel {
 public:
  // Elements of manager whose non-empty key names a REG_DWORD value under
  // the Target key, in manager order.
  static CElementPtrList collectTargetElements(CUpdateInfoManager& manager);
  // Elements of manager that are not in targets (same id) and pass choice.
  static CElementPtrList collectModuleElements(CUpdateInfoManager& manager, const CElementPtrList& targets,
                                               const CProductFilterChoice& choice);
  // Every product name of every element (split at ",", empty parts dropped),
  // distinct, ascending by character codes.
  static std::vector<std::wstring> collectProductNames(const CUpdateInfoManager& manager);

  // The stored filter entry: AppType (missing 0) and AppName (missing or not
  // a string: empty).
  static CProductFilterChoice loadProductFilter();
  // Deletes AppType and AppName, then writes AppType and, for kind 2, AppName.
  static void saveProductFilter(const CProductFilterChoice& choice);
  // Replaces the Target key by one value (REG_DWORD 1) per non-empty key.
  // Failures are ignored.
  static void saveTargetKeys(const std::vector<std::wstring>& keys);

  // Moves by key: removes from source every element whose key is one of
  // keys (non-empty), whatever else is selected, and appends to destination
  // those of them that are not there yet (same id) and pass choice. True when
  // something was appended.
  static bool moveByKeys(CElementPtrList& source, CElementPtrList& destination, const std::set<std::wstring>& keys,
                         const CProductFilterChoice& choice, const CInstalledProductKeys& installed);
};

// The order of a list: the sort column (0 name, 1 date; starts at 1) and
// one direction flag per column (set: ascending; both start clear).
class CListSortOrder {
 public:
  int column() const { return m_column; }
  bool ascending(int column) const { return m_ascending[column == 0 ? 0 : 1]; }
  // A click on a column header: the same column toggles its direction,
  // another column becomes the sort column with its own last direction.
  void clickColumn(int column);
  // Whether a goes before b. Column 1: last write times (equal ones by
  // name, in the same direction); column 0: names by character codes.
  bool less(const CUpdateInfoElement& a, const CUpdateInfoElement& b) const;
  void sort(CElementPtrList& elements) const;

 private:
  int m_column = 1;
  bool m_ascending[2] = {false, false};
};

// The texts of the details of a module: description, date "%Y.%m.%d",
// size in kilobytes ("1,023 KB") and the information address.
struct CModuleDetails {
  std::wstring description, date, size, info;
  static CModuleDetails Of(const CUpdateInfoElement* element);  // all empty for null
};
// size >> 10 in decimal with "," between groups of three digits, then " KB".
std::wstring FormatSizeKilobytes(std::uint64_t size);

// The midday search: on each tick of the dialog's 30-minute timer, given the
// local hour (-1 when the time cannot be read), whether to start a search
// now. Only the first tick of the 12 o'clock hour starts one; the first tick
// outside that hour makes the next midday count again.
class CNoonSearchTrigger {
 public:
  bool tick(int hour);
  bool isNoonSearchDone() const { return m_done; }
  void setNoonSearchDone(bool done) { m_done = done; }

 private:
  bool m_done = false;
};
// The local hour now, -1 when it cannot be read.
int CurrentLocalHour();
