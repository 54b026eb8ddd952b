#include "manager/distribution/delivery_folder_verifier.h"

#include <cstdint>
#include <map>
#include <string_view>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "manager/app/settings.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "manager/updateinfo/update_info_element.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace {

// The largest table read: far more than five thousand modules.
constexpr qint64 kMaxTableBytes = 16 * 1024 * 1024;

struct FileFacts {
  qint64 size = 0;
  QByteArray sha256;
};

QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Every regular file below folder by its path relative to it; links are not
// followed (the copy leaves them out).
std::map<std::wstring, FileFacts> FilesBelow(const std::wstring& folder) {
  std::map<std::wstring, FileFacts> out;
  const QDir base(Q(folder));
  QDirIterator it(Q(folder), QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink() || !info.isFile()) continue;
    FileFacts facts;
    facts.size = info.size();
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly) && hash.addData(&file)) facts.sha256 = hash.result();
    out[base.relativeFilePath(path).toStdWString()] = facts;
  }
  return out;
}

bool ReadBytes(const std::wstring& path, qint64 limit, QByteArray* out) {
  QFile file(Q(path));
  if (!file.open(QIODevice::ReadOnly)) return false;
  *out = file.read(limit + 1);
  return out->size() <= limit;
}

}  // namespace

CDeliveryFolderVerifier::CDeliveryFolderVerifier(std::wstring cacheFolder, std::wstring settingsFile)
    : m_cacheFolder(std::move(cacheFolder)), m_settingsFile(std::move(settingsFile)) {}

std::vector<std::wstring> CDeliveryFolderVerifier::Verify(const std::wstring& folder, std::size_t* modules) const {
  std::vector<std::wstring> out;
  if (modules) *modules = 0;
  if (!platform::FolderExists(folder)) {
    out.push_back(L"the folder does not exist");
    return out;
  }
  const std::wstring tablePath = platform::JoinPath(folder, kDistributionInfoFileName);
  QByteArray table;
  std::vector<std::uint64_t> ids;
  if (!platform::FileExists(tablePath)) {
    out.push_back(platform::Format(L"%s is missing", kDistributionInfoFileName));
  } else if (!ReadBytes(tablePath, kMaxTableBytes, &table) ||
             !distribution_info::ReadModuleIds(
                 std::string_view(table.constData(), static_cast<std::size_t>(table.size())), &ids)) {
    out.push_back(platform::Format(L"%s does not read as a distribution table", kDistributionInfoFileName));
  }
  if (modules) *modules = ids.size();

  for (std::uint64_t id : ids) {
    const std::wstring idText = FormatIdLower(id);
    const std::wstring delivered = platform::JoinPath(folder, idText);
    const std::wstring cached = platform::JoinPath(m_cacheFolder, idText);
    if (!platform::FolderExists(delivered)) {
      out.push_back(platform::Format(L"%s: the module folder is missing", idText));
      continue;
    }
    if (!platform::FolderExists(cached)) {
      out.push_back(platform::Format(L"%s: the module is not in the local cache", idText));
      continue;
    }
    const auto have = FilesBelow(delivered);
    const auto want = FilesBelow(cached);
    for (const auto& [name, facts] : want) {
      const auto it = have.find(name);
      if (it == have.end()) {
        out.push_back(platform::Format(L"%s/%s: missing", idText, name));
      } else if (it->second.size != facts.size) {
        out.push_back(platform::Format(L"%s/%s: %I64d bytes, %I64d in the local cache", idText, name,
                                       static_cast<long long>(it->second.size), static_cast<long long>(facts.size)));
      } else if (it->second.sha256 != facts.sha256 || facts.sha256.isEmpty()) {
        out.push_back(platform::Format(L"%s/%s: the SHA-256 differs from the local cache's", idText, name));
      }
    }
    for (const auto& [name, facts] : have) {
      if (!want.count(name)) out.push_back(platform::Format(L"%s/%s: not in the local cache", idText, name));
    }
  }

  if (!m_settingsFile.empty()) {
    const std::wstring copy = platform::JoinPath(folder, kCommonSettingsFileName);
    QByteArray local, delivered;
    if (!platform::FileExists(copy)) {
      out.push_back(platform::Format(L"%s is missing", kCommonSettingsFileName));
    } else if (!ReadBytes(m_settingsFile, kMaxTableBytes, &local)) {
      out.push_back(platform::Format(L"the local %s cannot be read", kCommonSettingsFileName));
    } else if (!ReadBytes(copy, kMaxTableBytes, &delivered) || delivered != local) {
      out.push_back(platform::Format(L"%s differs from the local one", kCommonSettingsFileName));
    }
  }
  return out;
}
