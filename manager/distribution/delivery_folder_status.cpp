#include "manager/distribution/delivery_folder_status.h"

#include <map>
#include <string_view>
#include <utility>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/fileutil.h"

namespace {

// The largest table read: far more than five thousand modules.
constexpr std::uint64_t kMaxTableBytes = 16 * 1024 * 1024;

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Every regular file below folder by its path relative to it, with its
// size; links are not followed (the copy leaves them out).
std::map<QString, qint64> FileSizesBelow(const std::wstring& folder) {
  std::map<QString, qint64> out;
  const QDir base(Q(folder));
  QDirIterator it(Q(folder), QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile()) continue;
    out[base.relativeFilePath(path)] = info.size();
  }
  return out;
}

}  // namespace

CDeliveryFolderStatus::CDeliveryFolderStatus(std::wstring cacheFolder) : m_cacheFolder(std::move(cacheFolder)) {
  m_cacheTableRead = ReadTable(m_cacheFolder, &m_cacheTable);
}

bool CDeliveryFolderStatus::ReadTable(const std::wstring& folder, std::string* out) {
  if (!out || folder.empty()) return false;
  out->clear();
  const std::wstring path = platform::JoinPath(folder, kDistributionInfoFileName);
  if (!platform::IsRegularFile(path)) return false;
  std::vector<std::uint8_t> bytes;
  if (!platform::ReadWholeFile(path, &bytes, kMaxTableBytes)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool CDeliveryFolderStatus::ModuleMatches(const std::wstring& folder, std::uint64_t id) const {
  const std::wstring idText = FormatIdLower(id);
  const std::wstring delivered = platform::JoinPath(folder, idText);
  const std::wstring cached = platform::JoinPath(m_cacheFolder, idText);
  if (!platform::IsRealFolder(delivered) || !platform::IsRealFolder(cached)) return false;
  return FileSizesBelow(delivered) == FileSizesBelow(cached);
}

CDeliveryFolderState CDeliveryFolderStatus::Inspect(const std::wstring& folder) const {
  CDeliveryFolderState state;
  state.reachable = !folder.empty() && platform::FolderExists(folder) && QDir(Q(folder)).isReadable();
  if (!state.reachable) return state;
  state.tablePresent = platform::FileExists(platform::JoinPath(folder, kDistributionInfoFileName));
  state.tableReads = ReadTable(folder, &state.table) &&
                     distribution_info::ReadModuleIds(std::string_view(state.table), &state.modules);
  if (!state.tableReads) state.modules.clear();
  for (std::uint64_t id : state.modules) {
    if (!ModuleMatches(folder, id)) state.mismatched.push_back(id);
  }
  state.matchesCache = state.tableReads && m_cacheTableRead && state.table == m_cacheTable && state.mismatched.empty();
  return state;
}

bool CDeliveryFolderStatus::Holds(const std::wstring& folder, const std::string& table) const {
  std::string held;
  if (!ReadTable(folder, &held) || held != table) return false;
  std::vector<std::uint64_t> ids;
  if (!distribution_info::ReadModuleIds(std::string_view(held), &ids)) return false;
  for (std::uint64_t id : ids) {
    if (!ModuleMatches(folder, id)) return false;
  }
  return true;
}
