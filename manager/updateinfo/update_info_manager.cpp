#include "manager/updateinfo/update_info_manager.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "common/updateinfo/module_marks.h"
#include "common/updateinfo/update_info_file.h"
#include "manager/updateinfo/distribution_info_file.h"
#include "manager/updateinfo/update_info_key_table.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/local_time.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace {

bool IsSelfKey(const std::wstring& key) { return key == kUpdateInfoKeyManager; }
bool IsClientKey(const std::wstring& key) { return key == kUpdateInfoKeyClient; }

// UTF-16 code units of a wide string, for ordering as the Windows build does.
std::u16string ToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

struct SortKey {
  int group;
  std::int64_t time;
  std::size_t index;
};

constexpr std::size_t kPrefetchAhead = 4;

void PrefetchElement(const CUpdateInfoElement& element) {
  const char* bytes = reinterpret_cast<const char*>(&element);
  for (std::size_t at = 0; at < sizeof(CUpdateInfoElement); at += 64) __builtin_prefetch(bytes + at);
}

// The texts a table line reads and a removal frees (name and targets).
void PrefetchTexts(const CUpdateInfoElement& element) {
  __builtin_prefetch(element.GetName().data());
  const std::vector<CUpdateInfoTargetElement>& targets = element.GetTargets();
  if (!targets.empty()) {
    __builtin_prefetch(targets.data());
    __builtin_prefetch(reinterpret_cast<const char*>(targets.data()) + 64);
  }
}

std::wstring ExceptionText(const std::exception& e) {
  std::wstring text = platform::FromUtf8(e.what());
  if (text.size() > 1023) text.resize(1023);
  return text;
}

}  // namespace

CUpdateInfoManager::~CUpdateInfoManager() = default;

int CUpdateInfoManager::Clear() {
  // From the back, asking early for the texts the next elements free.
  while (!m_elements.empty()) {
    const std::size_t size = m_elements.size();
    if (size > 2 * kPrefetchAhead) PrefetchElement(m_elements[size - 1 - 2 * kPrefetchAhead]);
    if (size > kPrefetchAhead) PrefetchTexts(m_elements[size - 1 - kPrefetchAhead]);
    m_elements.pop_back();
  }
  m_ids.Clear();
  m_searchTime = 0;
  return kSuccess;
}

void CUpdateInfoManager::Add(const CUpdateInfoElement& element) {
  m_elements.push_back(element);
  m_ids.Insert(element.GetId());
}

void CUpdateInfoManager::Add(CUpdateInfoElement&& element) {
  const std::uint64_t id = element.GetId();
  m_elements.push_back(std::move(element));
  m_ids.Insert(id);
}

void CUpdateInfoManager::MakeRoomFor(std::size_t more) {
  // Each growth moves every element into a new array, so the list grows in
  // large steps: four times the first file, or four times what it held. A
  // search's keys are often of a size, and room not filled is address space
  // that is never touched.
  const std::size_t needed = m_elements.size() + more;
  if (needed > m_elements.capacity()) m_elements.reserve(std::max(needed, 4 * std::max(m_elements.capacity(), more)));
}

std::size_t CUpdateInfoManager::GetCount() const { return m_elements.size(); }

CUpdateInfoElement& CUpdateInfoManager::GetAt(std::size_t index) { return m_elements.at(index); }

const CUpdateInfoElement& CUpdateInfoManager::GetAt(std::size_t index) const { return m_elements.at(index); }

// Orders by (group, time), keeping the list order of equal keys, and moves
// each element in place.
static void ApplyStableOrder(std::vector<CUpdateInfoElement>& elements, std::vector<SortKey>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.time < b.time;
  });
  // Follow each cycle of the permutation: position i takes the element from
  // keys[i].index. No second list of elements (its pages would be new each time).
  std::vector<bool> placed(elements.size(), false);
  for (std::size_t start = 0; start < elements.size(); ++start) {
    if (placed[start] || keys[start].index == start) {
      placed[start] = true;
      continue;
    }
    CUpdateInfoElement held = std::move(elements[start]);
    std::size_t at = start;
    for (;;) {
      const std::size_t from = keys[at].index;
      placed[at] = true;
      if (from == start) {
        elements[at] = std::move(held);
        break;
      }
      // The cycle jumps around the list: the element after this one is
      // asked for while this one moves.
      PrefetchElement(elements[keys[from].index]);
      elements[at] = std::move(elements[from]);
      at = from;
    }
  }
}

void CUpdateInfoManager::Sort() {
  if (m_elements.size() < 2) return;
  std::vector<SortKey> keys;
  keys.reserve(m_elements.size());
  for (std::size_t i = 0; i < m_elements.size(); ++i) keys.push_back({0, m_elements[i].GetLastWriteTime(), i});
  ApplyStableOrder(m_elements, keys);
}

void CUpdateInfoManager::SortForDistribution() {
  if (m_elements.size() < 2) return;
  std::vector<SortKey> keys;
  keys.reserve(m_elements.size());
  for (std::size_t i = 0; i < m_elements.size(); ++i) {
    const CUpdateInfoElement& e = m_elements[i];
    if (IsClientKey(e.GetKey())) {
      keys.push_back({0, 0, i});
    } else {
      keys.push_back({1, e.GetLastWriteTime(), i});
    }
  }
  ApplyStableOrder(m_elements, keys);
}

int CUpdateInfoManager::ParseUpdateInfoFile(const wchar_t* path, const CUpdateInfoKeyTableAppElement* app,
                                            const CUpdateInfoKeyTableKeyElement* keyEntry,
                                            const CURLTypeMap* urlTypes) {
  if (!path || !*path || !app || !keyEntry) return kMissingArgument;
  return CUpdateInfoFileReader::ParseUpdateInfoFile(path, keyEntry->GetKey(), keyEntry->GetCaptionName(),
                                                    app->GetName(), urlTypes,
                                                    [this](CUpdateInfoElement& e) { Add(std::move(e)); },
                                                    [this](std::size_t modules) { MakeRoomFor(modules); });
}

int CUpdateInfoManager::LoadCachedUpdateInfo(const std::wstring& key, const std::wstring& captionName,
                                             const std::wstring& appName, const CURLTypeMap* urlTypes) {
  return CUpdateInfoFileReader::LoadCachedUpdateInfo(key, captionName, appName, urlTypes,
                                                     [this](CUpdateInfoElement& e) { Add(std::move(e)); },
                                                     [this](std::size_t modules) { MakeRoomFor(modules); });
}

bool CUpdateInfoManager::ReadCachedElement(const std::wstring& key, const std::wstring& name,
                                           CUpdateInfoElement& out) {
  return CUpdateInfoFileReader::ReadCachedElement(key, name, out);
}

void CUpdateInfoManager::ConsolidateProductNames() {
  // Key -> the distinct application names of the elements of that key.
  // Elements of one key mostly follow each other, and the elements of one
  // file share their key and name strings: a string at the address just
  // looked at is the same text.
  std::unordered_map<std::wstring, std::unordered_set<std::wstring>> namesByKey;
  const std::wstring* lastKey = nullptr;
  const std::wstring* lastAppName = nullptr;
  std::unordered_set<std::wstring>* lastNames = nullptr;
  for (const CUpdateInfoElement& e : m_elements) {
    const std::wstring& key = e.GetKey();
    if (&key != lastKey && (!lastKey || *lastKey != key)) {
      lastNames = &namesByKey[key];
      lastAppName = nullptr;
    }
    lastKey = &key;
    const std::wstring& appName = e.GetAppName();
    if (&appName == lastAppName) continue;
    lastNames->insert(appName);
    lastAppName = &appName;
  }

  // One string per key, shared by its elements.
  std::unordered_map<std::wstring, CSharedText> joinedByKey;
  joinedByKey.reserve(namesByKey.size());
  for (auto& [key, distinct] : namesByKey) {
    // Sorted by UTF-16 code units; names equal in UTF-16 count once.
    std::vector<std::u16string> names;
    names.reserve(distinct.size());
    for (const std::wstring& name : distinct) names.push_back(ToUtf16(name));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::wstring joined;
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::u16string& name = names[n];
      if (n > 0) joined.push_back(L',');
      // Back from UTF-16 to wide characters.
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
          joined.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (name[i + 1] - 0xDC00)));
          ++i;
        } else {
          joined.push_back(static_cast<wchar_t>(unit));
        }
      }
    }
    joinedByKey.emplace(key, CSharedText(joined));
  }

  lastKey = nullptr;
  const CSharedText* lastJoined = nullptr;
  for (CUpdateInfoElement& e : m_elements) {
    const std::wstring& key = e.GetKey();
    if (&key != lastKey && (!lastKey || *lastKey != key)) {
      const auto it = joinedByKey.find(key);
      lastJoined = it != joinedByKey.end() ? &it->second : nullptr;
    }
    lastKey = &key;
    if (lastJoined) {
      e.SetProductNames(*lastJoined);
    } else {
      e.SetProductNames(e.GetAppName());
    }
  }
}

bool CUpdateInfoManager::ContainsId(std::uint64_t id) const { return m_ids.Contains(id); }

bool CUpdateInfoManager::ContainsIdText(const wchar_t* text) const {
  return ContainsId(text ? ReadUnsigned64(text, 16) : ~std::uint64_t{0});
}

void CUpdateInfoManager::RemoveDuplicates() {
  CUpdateInfoIdSet seen;
  seen.Reserve(m_elements.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_elements.size(); ++i) {
    if (!seen.Insert(m_elements[i].GetId())) continue;
    if (kept != i) m_elements[kept] = std::move(m_elements[i]);
    ++kept;
  }
  m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(kept), m_elements.end());
}

bool IsSelfUpdateRecorded(const std::wstring& idText) {
  if (idText.empty()) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstalledSelfUpdateRecordsKey, 0, KEY_ENUMERATE_SUB_KEYS, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  bool installed = false;
  for (DWORD index = 0;; ++index) {
    wchar_t name[1024];
    DWORD chars = 1024;
    if (RegEnumKeyExW(key, index, name, &chars) != ERROR_SUCCESS) break;
    if (idText == std::wstring(name, chars)) {
      installed = true;
      break;
    }
  }
  RegCloseKey(key);
  return installed;
}

bool CUpdateInfoManager::IsSelfUpdateInstalled(const std::wstring& idText) const { return IsSelfUpdateRecorded(idText); }

bool CUpdateInfoManager::HasSelfUpdate(bool checkInstalled) const {
  for (const CUpdateInfoElement& e : m_elements) {
    if (!IsSelfKey(e.GetKey())) continue;
    if (!checkInstalled) return true;
    if (!IsSelfUpdateInstalled(e.GetIdText())) return true;
  }
  return false;
}

void CUpdateInfoManager::RemoveSelfUpdateElements() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_elements.size(); ++i) {
    if (IsSelfKey(m_elements[i].GetKey())) continue;
    if (kept != i) m_elements[kept] = std::move(m_elements[i]);
    ++kept;
  }
  m_elements.erase(m_elements.begin() + static_cast<std::ptrdiff_t>(kept), m_elements.end());
}

std::size_t CUpdateInfoManager::CountUndelivered(bool includeSelf) const {
  const CTargetKeys targets = CTargetKeys::Read();
  const CDeliveryMarks marks = CDeliveryMarks::Read();
  std::size_t count = 0;
  for (const CUpdateInfoElement& e : m_elements) {
    const std::wstring& key = e.GetKey();
    if (!includeSelf && IsSelfKey(key)) continue;
    if (targets.Contains(key) && !marks.IsDelivered(e.GetId())) ++count;
  }
  return count;
}

std::size_t CUpdateInfoManager::CountUndelivered() const { return CountUndelivered(false); }

void CUpdateInfoManager::SetSearchTime(std::int64_t time) { m_searchTime = time; }

std::int64_t CUpdateInfoManager::GetSearchTime() const { return m_searchTime; }

const CUpdateInfoElement* CUpdateInfoManager::FindSelfUpdateElement() const {
  for (const CUpdateInfoElement& e : m_elements) {
    if (IsSelfKey(e.GetKey())) return &e;
  }
  return nullptr;
}

int CUpdateInfoManager::OutputElement(CDistributionInfoFile& file, const CUpdateInfoElement& element) {
  thread_local std::wstring lastWriteTime;  // its storage serves every module
  element.FormatLastWriteTime(lastWriteTime, distribution_info::kLastWriteTimeFormat);
  distribution_info::WriteModuleStart(file, element.GetType(), element.GetId(), element.GetKey(), element.GetName(),
                                      lastWriteTime);
  for (const CUpdateInfoTargetElement& target : element.GetTargets()) {
    distribution_info::WriteTarget(file, target.GetType(), target.GetFolder(), target.GetName(), target.GetVersion(),
                                   target.GetTimestamp());
  }
  distribution_info::WriteModuleEnd(file);
  return kSuccess;
}

int CUpdateInfoManager::OutputDistributionInfoFile() {
  // The result codes are not looked at: an empty path fails as a file error.
  std::wstring folder;
  GetLocalCacheDirectory(folder);
  std::wstring tablePath;
  GetDistributionInfoFilePath(tablePath);
  return WriteDistributionInfoFile(folder, tablePath);
}

int CUpdateInfoManager::OutputDistributionInfoFileTo(const std::wstring& folder) {
  return WriteDistributionInfoFile(
      folder, folder.empty() ? std::wstring() : platform::JoinPath(folder, distribution_info::kFileName));
}

int CUpdateInfoManager::WriteDistributionInfoFile(const std::wstring& folder, const std::wstring& tablePath) {
  SortForDistribution();

  // The table is written under a unique temporary name in its own folder
  // and renamed over the old table in one step: a reader sees the old table
  // or the new one, never a part, and a failure leaves the old one in place
  // (the temp file goes with the object).
  CDistributionInfoFile file;
  try {
    file.Create(folder);
    const std::wstring tempPath = file.Path();
    LogInfo(L"[OutputDistributionInfoFile]Start output. Path is \"%s\"", tempPath);
    file.Write(distribution_info::kFirstLine);
    {
      const local_time::ZoneScope zone;  // one time zone for the table's times
      const std::size_t count = m_elements.size();
      for (std::size_t i = 0; i < count; ++i) {
        // In table order the elements' texts lie scattered on the heap: the
        // memory of the elements a few places ahead is asked for early.
        if (i + 2 * kPrefetchAhead < count) PrefetchElement(m_elements[i + 2 * kPrefetchAhead]);
        if (i + kPrefetchAhead < count) PrefetchTexts(m_elements[i + kPrefetchAhead]);
        OutputElement(file, m_elements[i]);
      }
    }
    file.Write(distribution_info::kLastLine);
    file.Close();
    LogInfo(L"[OutputDistributionInfoFile]End output. Path is \"%s\"", tempPath);
    LogBlankLine(FALSE);

    LogInfo(L"[OutputDistributionInfoFile]Start move. from  \"%s\" to \"%s\"", tempPath, tablePath);
    file.Commit(tablePath);
    LogInfo(L"[OutputDistributionInfoFile]End move. from  \"%s\" to \"%s\"", tempPath, tablePath);
    LogInfo(L"[OutputDistributionInfoFile]Function is End(Success).");
    return kSuccess;
  } catch (const CFileException& e) {
    LogError(L"[OutputDistributionInfoFile]FileException is detected.err is 0x%08x", static_cast<unsigned>(e.m_lOsError));
  } catch (const std::exception& e) {
    LogError(L"[OutputDistributionInfoFile]Exception is detected.err is \"%s\"", ExceptionText(e));
  } catch (...) {
    LogError(L"[OutputDistributionInfoFile]Unknown Error is detected.");
  }
  return kOutputFailed;
}
