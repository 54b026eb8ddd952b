#include "manager/distribution/delivery_folder_verifier.h"

#include <cstdint>
#include <string_view>

#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/fileutil.h"
#include "platform/folder_compare.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

// The largest table read: far more than five thousand modules.
constexpr std::uint64_t kMaxTableBytes = 16 * 1024 * 1024;

enum class ERead { kRead, kMissing, kNotRegular, kTooLarge };

// A file of the folder, opened without following a link and without
// waiting on a FIFO; only a regular file is read.
ERead ReadRegular(const std::wstring& path, std::string* out) {
  if (platform::FolderStateOf(path) == platform::EFolderState::kMissing) return ERead::kMissing;
  platform::CReadOnlyFile file;
  if (file.Open(path) != ERROR_SUCCESS) return ERead::kNotRegular;
  const std::uint64_t size = file.Size();
  if (size > kMaxTableBytes) return ERead::kTooLarge;
  out->resize(static_cast<std::size_t>(size));
  if (size > 0 && !file.ReadAt(0, out->data(), out->size())) return ERead::kNotRegular;
  return ERead::kRead;
}

std::wstring Difference(const std::wstring& id, const platform::CFileDifference& d) {
  using platform::CFileDifference;
  switch (d.kind) {
    case CFileDifference::kMissing:
      return platform::Format(L"%s/%s: missing", id, d.path);
    case CFileDifference::kSize:
      return platform::Format(L"%s/%s: %I64d bytes, %I64d in the local cache", id, d.path,
                              static_cast<long long>(d.size), static_cast<long long>(d.referenceSize));
    case CFileDifference::kContent:
      return platform::Format(L"%s/%s: the SHA-256 differs from the local cache's", id, d.path);
    case CFileDifference::kExtra:
      return platform::Format(L"%s/%s: not in the local cache", id, d.path);
    case CFileDifference::kNotRegular:
      return platform::Format(L"%s/%s: not a regular file", id, d.path);
    case CFileDifference::kUnreadable:
      return platform::Format(L"%s/%s: cannot be read in the local cache", id, d.path);
  }
  return {};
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
  std::string table;
  std::vector<std::uint64_t> ids;
  switch (ReadRegular(tablePath, &table)) {
    case ERead::kMissing:
      out.push_back(platform::Format(L"%s is missing", kDistributionInfoFileName));
      break;
    case ERead::kNotRegular:
      out.push_back(platform::Format(L"%s is not a regular file", kDistributionInfoFileName));
      break;
    case ERead::kTooLarge:
      out.push_back(platform::Format(L"%s does not read as a distribution table", kDistributionInfoFileName));
      break;
    case ERead::kRead:
      if (!distribution_info::ReadModuleIds(table, &ids))
        out.push_back(platform::Format(L"%s does not read as a distribution table", kDistributionInfoFileName));
      break;
  }
  if (modules) *modules = ids.size();

  for (std::uint64_t id : ids) {
    const std::wstring idText = FormatIdLower(id);
    const std::wstring delivered = platform::JoinPath(folder, idText);
    const std::wstring cached = platform::JoinPath(m_cacheFolder, idText);
    switch (platform::FolderStateOf(delivered)) {
      case platform::EFolderState::kMissing:
        out.push_back(platform::Format(L"%s: the module folder is missing", idText));
        continue;
      case platform::EFolderState::kNotFolder:
        out.push_back(platform::Format(L"%s: the module folder is a link or a file, not a folder", idText));
        continue;
      case platform::EFolderState::kFolder:
        break;
    }
    std::vector<platform::CFileDifference> differences;
    if (platform::FolderStateOf(cached) != platform::EFolderState::kFolder ||
        !platform::CompareFolderFiles(cached, delivered, &differences)) {
      out.push_back(platform::Format(L"%s: the module is not in the local cache", idText));
      continue;
    }
    for (const platform::CFileDifference& d : differences) out.push_back(Difference(idText, d));
  }

  if (!m_settingsFile.empty()) {
    const std::wstring copy = platform::JoinPath(folder, kCommonSettingsFileName);
    std::string local, delivered;
    const ERead read = ReadRegular(copy, &delivered);
    if (read == ERead::kMissing) {
      out.push_back(platform::Format(L"%s is missing", kCommonSettingsFileName));
    } else if (read == ERead::kNotRegular) {
      out.push_back(platform::Format(L"%s is not a regular file", kCommonSettingsFileName));
    } else if (ReadRegular(m_settingsFile, &local) != ERead::kRead) {
      out.push_back(platform::Format(L"the local %s cannot be read", kCommonSettingsFileName));
    } else if (read != ERead::kRead || delivered != local) {
      out.push_back(platform::Format(L"%s differs from the local one", kCommonSettingsFileName));
    }
  }
  return out;
}
