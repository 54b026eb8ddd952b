/*
 * Builds the contents of two element lists from an update-information manager, a product filter
 * and registry values, and stores the choices again. The target list is collected first, because
 * the module list leaves out whatever it already holds; moveByKeys later shifts elements between
 * the two under the same filter. The lists hold plain pointers to the manager's own elements, so
 * they are good only as long as those elements stay in place. Sorting and the midday trigger are
 * small separate objects with their own state.
 */
#include "manager/distribution/main_dialog_model.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>

#include "common/base/registry_keys.h"
#include "common/updateinfo/module_marks.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/updateinfo/update_info_manager.h"
#include "platform/local_time.h"
#include "platform/registry.h"

namespace {

constexpr const wchar_t* kAppTypeValue = L"AppType";
constexpr const wchar_t* kAppNameValue = L"AppName";
constexpr DWORD kMaxInstalledKeyChars = 1024;

// The ids of a list, for lookups while another list of thousands is walked.
std::unordered_set<std::uint64_t> IdsOf(const CElementPtrList& list) {
  std::unordered_set<std::uint64_t> ids;
  ids.reserve(list.size());
  for (const CUpdateInfoElement* e : list) ids.insert(e->GetId());
  return ids;
}

}  // namespace

CInstalledProductKeys CInstalledProductKeys::Load() {
  std::set<std::wstring> keys;
  HKEY key = nullptr;
  // When the key cannot be opened the set is empty, and the installed filter then passes only
  // elements with the common key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductUpdateInfoKeys, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CInstalledProductKeys();
  }
  for (DWORD index = 0;; ++index) {
    // One character more than the limit leaves room for the terminating null. The count goes in as
    // the capacity and comes back as the length without the null, so it has to be set anew in each
    // round.
    wchar_t name[kMaxInstalledKeyChars + 1] = {};
    DWORD chars = kMaxInstalledKeyChars + 1;
    const LONG rc = RegEnumKeyExW(key, index, name, &chars);
    if (rc == ERROR_MORE_DATA) continue;  // longer than a key name may be
    if (rc != ERROR_SUCCESS) break;
    keys.insert(std::wstring(name, chars));
  }
  RegCloseKey(key);
  return CInstalledProductKeys(std::move(keys));
}

std::vector<std::wstring> SplitProductNames(const std::wstring& names) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    // "a,,b" gives "a", "" and "b"; "a," gives "a" and ""; an empty string gives one empty part,
    // so the result is never an empty vector.
    const std::size_t comma = names.find(L',', start);
    parts.push_back(names.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
    if (comma == std::wstring::npos) break;
    start = comma + 1;
  }
  return parts;
}

bool matchesProductFilter(const CUpdateInfoElement& element, const CProductFilterChoice& choice,
                          const CInstalledProductKeys& installed) {
  switch (choice.kind) {
    case kProductFilterAll:
      return true;
    case kProductFilterInstalled: {
      const std::wstring& key = element.GetKey();
      return !key.empty() && (key == kUpdateInfoKeyCommon || installed.Contains(key));
    }
    case kProductFilterProduct: {
      // Both sides are split, so one common name is enough: "A,B" passes an element with "B,C",
      // while "A" does not pass one with "AB".
      const std::vector<std::wstring> wanted = SplitProductNames(choice.productName);
      const std::vector<std::wstring> names = SplitProductNames(element.GetProductNames());
      for (const std::wstring& w : wanted) {
        if (std::find(names.begin(), names.end(), w) != names.end()) return true;
      }
      return false;
    }
    // Reached when the stored kind is none of the known values, since loadProductFilter takes the
    // number as it finds it.
    default:
      return false;
  }
}

CElementPtrList CMainDialogModel::collectTargetElements(CUpdateInfoManager& manager) {
  CElementPtrList out;
  // Read once before the loop, so all elements are judged against the same stored keys.
  const CTargetKeys targets = CTargetKeys::Read();
  for (std::size_t i = 0; i < manager.GetCount(); ++i) {
    CUpdateInfoElement& element = manager.GetAt(i);
    if (targets.Contains(element.GetKey())) out.push_back(&element);
  }
  return out;
}

CElementPtrList CMainDialogModel::collectModuleElements(CUpdateInfoManager& manager, const CElementPtrList& targets,
                                                        const CProductFilterChoice& choice) {
  // The registry is read only for the one kind that consults the set.
  const CInstalledProductKeys installed =
      choice.kind == kProductFilterInstalled ? CInstalledProductKeys::Load() : CInstalledProductKeys();
  // Compared by id rather than by pointer, so another element with a target's id is left out too.
  const std::unordered_set<std::uint64_t> targetIds = IdsOf(targets);
  CElementPtrList out;
  for (std::size_t i = 0; i < manager.GetCount(); ++i) {
    CUpdateInfoElement& element = manager.GetAt(i);
    if (!targetIds.count(element.GetId()) && matchesProductFilter(element, choice, installed)) {
      out.push_back(&element);
    }
  }
  return out;
}

std::vector<std::wstring> CMainDialogModel::collectProductNames(const CUpdateInfoManager& manager) {
  std::set<std::wstring> names;  // std::wstring's order: by character codes
  for (std::size_t i = 0; i < manager.GetCount(); ++i) {
    for (std::wstring& name : SplitProductNames(manager.GetAt(i).GetProductNames())) {
      if (!name.empty()) names.insert(std::move(name));
    }
  }
  return {names.begin(), names.end()};
}

CProductFilterChoice CMainDialogModel::loadProductFilter() {
  CProductFilterChoice choice;
  DWORD kind = 0;
  if (platform::RegReadDword(HKEY_CURRENT_USER, kSourceKey, kAppTypeValue, &kind) == ERROR_SUCCESS) {
    choice.kind = static_cast<int>(kind);
  }
  if (platform::RegReadString(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, &choice.productName) != ERROR_SUCCESS) {
    choice.productName.clear();
  }
  return choice;
}

void CMainDialogModel::saveProductFilter(const CProductFilterChoice& choice) {
  HKEY source = nullptr;
  // The old values go first so that a product name stored for kind 2 does not stay behind when the
  // new kind is another one. If the key does not open, the writes below are tried all the same.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSourceKey, 0, KEY_ALL_ACCESS, &source) == ERROR_SUCCESS) {
    RegDeleteValueW(source, kAppTypeValue);
    RegDeleteValueW(source, kAppNameValue);
    RegCloseKey(source);
  }
  platform::RegWriteDword(HKEY_CURRENT_USER, kSourceKey, kAppTypeValue, static_cast<DWORD>(choice.kind));
  if (choice.kind == kProductFilterProduct) {
    platform::RegWriteString(HKEY_CURRENT_USER, kSourceKey, kAppNameValue, choice.productName);
  }
}

void CMainDialogModel::saveTargetKeys(const std::vector<std::wstring>& keys) {
  // The value names under this key are the list itself, so a key the user took out would come back
  // on the next collectTargetElements if the old values stayed.
  platform::RegDeleteTree(HKEY_CURRENT_USER, kTargetKey);
  for (const std::wstring& key : keys) {
    if (!key.empty()) platform::RegWriteDword(HKEY_CURRENT_USER, kTargetKey, key, 1);
  }
}

bool CMainDialogModel::moveByKeys(CElementPtrList& source, CElementPtrList& destination,
                                  const std::set<std::wstring>& keys, const CProductFilterChoice& choice,
                                  const CInstalledProductKeys& installed) {
  // Matches are gathered here in source order before the destination is touched. The filter is
  // applied only afterwards, so an element that fails it still leaves source.
  CElementPtrList moved;
  std::erase_if(source, [&](CUpdateInfoElement* e) {
    if (e->GetKey().empty() || keys.count(e->GetKey()) == 0) return false;
    moved.push_back(e);
    return true;
  });
  bool added = false;
  // Extended as elements are appended, so two moved elements with the same id are added once.
  std::unordered_set<std::uint64_t> present = IdsOf(destination);
  for (CUpdateInfoElement* e : moved) {
    if (!present.count(e->GetId()) && matchesProductFilter(*e, choice, installed)) {
      present.insert(e->GetId());
      destination.push_back(e);
      added = true;
    }
  }
  return added;
}

void CListSortOrder::clickColumn(int column) {
  // Folds any other column number to 1, which keeps m_column a valid index into the two flags.
  column = column == 0 ? 0 : 1;
  if (column == m_column) {
    m_ascending[column] = !m_ascending[column];
  } else {
    m_column = column;
  }
}

bool CListSortOrder::less(const CUpdateInfoElement& a, const CUpdateInfoElement& b) const {
  const bool up = ascending(m_column);
  // Equal times fall through to the names. Both directions use a strict comparison, because the
  // sort needs equal elements to be neither before nor after each other; negating the ascending
  // answer would break that.
  if (m_column == 1 && a.GetLastWriteTime() != b.GetLastWriteTime()) {
    return up ? a.GetLastWriteTime() < b.GetLastWriteTime() : a.GetLastWriteTime() > b.GetLastWriteTime();
  }
  return up ? a.GetName() < b.GetName() : a.GetName() > b.GetName();
}

void CListSortOrder::sort(CElementPtrList& elements) const {
  std::stable_sort(elements.begin(), elements.end(),
                   [this](const CUpdateInfoElement* a, const CUpdateInfoElement* b) { return less(*a, *b); });
}

std::wstring FormatSizeKilobytes(std::uint64_t size) {
  // The shift drops the remainder: 1,023 bytes give "0 KB" and 1,047,552 bytes give "1,023 KB".
  const std::wstring digits = std::to_wstring(size >> 10);
  std::wstring out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in "1234567" at i =
    // 1 (six left) and i = 4 (three left), which gives "1,234,567".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += L',';
    out += digits[i];
  }
  return out + L" KB";
}

CModuleDetails CModuleDetails::Of(const CUpdateInfoElement* element) {
  CModuleDetails details;
  if (!element) return details;
  details.description = element->GetDescription();
  element->FormatLastWriteTime(details.date, L"%Y.%m.%d");
  details.size = FormatSizeKilobytes(element->GetSize());
  details.info = element->GetInfo();
  return details;
}

bool CNoonSearchTrigger::tick(int hour) {
  // Every hour other than 12, including -1, arms the trigger again. Ticks at 11:50, 12:20, 12:50
  // and 13:20 answer false, true, false, false.
  if (hour != 12) {
    m_done = false;
    return false;
  }
  if (m_done) return false;
  m_done = true;
  return true;
}

int CurrentLocalHour() {
  std::tm tm{};
  if (!ToLocalTm(static_cast<std::int64_t>(std::time(nullptr)), &tm)) return -1;
  return tm.tm_hour;
}
