/*
 * Checks a delivery folder against the local cache and returns one line of text per finding; an
 * empty list means that nothing differed. The table is read first, since the ids in it decide
 * which module folders are compared, and the settings file is checked last, whatever became of the
 * table. Findings are collected rather than ending the check, except when the folder itself cannot
 * be opened. Nothing is written to either side.
 */
#include "manager/distribution/delivery_folder_verifier.h"

#include <cstdint>
#include <string_view>

#include "common/base/settings.h"
#include "common/updateinfo/update_info_element.h"
#include "manager/distribution/delivery_folder_status.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/folder_compare.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

enum class ERead { kRead, kMissing, kNotRegular, kTooLarge };

// A file of the folder, opened without following a link and without
// waiting on a FIFO; only a regular file is read.
ERead ReadRegular(const platform::CDeliveryFolder& folder, const std::wstring& name, std::string* out) {
  // The table's size limit applies to the settings file too, as both are read through here.
  switch (folder.ReadFile(name, kMaxDistributionTableBytes, out)) {
    case platform::EFolderRead::kRead: return ERead::kRead;
    case platform::EFolderRead::kMissing: return ERead::kMissing;
    case platform::EFolderRead::kTooLarge: return ERead::kTooLarge;
    case platform::EFolderRead::kNotRegular:
    case platform::EFolderRead::kFailed: break;
  }
  // A read that failed for another reason is reported like a file that is not regular.
  return ERead::kNotRegular;
}

// The local settings file (not in a delivery folder).
bool ReadLocal(const std::wstring& path, std::string* out) {
  platform::CReadOnlyFile file;
  if (file.Open(path) != ERROR_SUCCESS) return false;
  const std::uint64_t size = file.Size();
  // Checked before the resize, so an oversized file never causes a large allocation.
  if (size > kMaxDistributionTableBytes) return false;
  out->resize(static_cast<std::size_t>(size));
  // An empty file succeeds without a read, as there are no bytes to ask for.
  return size == 0 || file.ReadAt(0, out->data(), out->size());
}

}  // namespace

// The size line gives the delivered size first: 10 bytes against 12 in the cache reads "ID/PATH:
// 10 bytes, 12 in the local cache".
std::wstring ModuleDifferenceText(const std::wstring& id, const platform::CFileDifference& d) {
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

CDeliveryFolderVerifier::CDeliveryFolderVerifier(std::wstring cacheFolder, std::wstring settingsFile)
    : m_cacheFolder(std::move(cacheFolder)), m_settingsFile(std::move(settingsFile)) {}

// The modules output is optional and is zeroed at once, so it also holds a value when the folder
// cannot be opened.
std::vector<std::wstring> CDeliveryFolderVerifier::Verify(const std::wstring& folder, std::size_t* modules) const {
  std::vector<std::wstring> out;
  if (modules) *modules = 0;
  platform::CDeliveryFolder opened;
  if (opened.Open(folder) != ERROR_SUCCESS) {
    out.push_back(L"the folder does not exist");
    return out;
  }
  std::string table;
  std::vector<std::uint64_t> ids;
  switch (ReadRegular(opened, kDistributionInfoFileName, &table)) {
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
  // Counts the modules the table names, including those found missing or different below.
  if (modules) *modules = ids.size();

  for (std::uint64_t id : ids) {
    const std::wstring idText = FormatIdLower(id);
    const std::wstring cached = platform::JoinPath(m_cacheFolder, idText);
    // The continue statements go on to the next id, while the break for a folder leaves only the
    // switch and leads to the comparison.
    switch (opened.Stat(idText).kind) {
      case platform::CEntryStat::kMissing:
        out.push_back(platform::Format(L"%s: the module folder is missing", idText));
        continue;
      case platform::CEntryStat::kFile:
      case platform::CEntryStat::kOther:
        out.push_back(platform::Format(L"%s: the module folder is a link or a file, not a folder", idText));
        continue;
      case platform::CEntryStat::kFolder:
        break;
    }
    std::vector<platform::CFileDifference> differences;
    // The cached folder is looked at first, so a module absent from the cache gives one line
    // instead of a comparison against nothing. A comparison that fails gives the same line, and
    // the differences it had gathered are dropped.
    if (platform::FolderStateOf(cached) != platform::EFolderState::kFolder ||
        !platform::CompareFolderFiles(cached, opened, idText, &differences)) {
      out.push_back(platform::Format(L"%s: the module is not in the local cache", idText));
      continue;
    }
    for (const platform::CFileDifference& d : differences) out.push_back(ModuleDifferenceText(idText, d));
  }

  // An empty settings path turns this check off.
  if (!m_settingsFile.empty()) {
    std::string local, delivered;
    // The delivered file is judged before the local one is read, so a missing or irregular
    // delivered file is reported even when the local one is unreadable.
    const ERead read = ReadRegular(opened, kCommonSettingsFileName, &delivered);
    if (read == ERead::kMissing) {
      out.push_back(platform::Format(L"%s is missing", kCommonSettingsFileName));
    } else if (read == ERead::kNotRegular) {
      out.push_back(platform::Format(L"%s is not a regular file", kCommonSettingsFileName));
    } else if (!ReadLocal(m_settingsFile, &local)) {
      out.push_back(platform::Format(L"the local %s cannot be read", kCommonSettingsFileName));
    } else if (read != ERead::kRead || delivered != local) {
      // A delivered file over the size limit also ends here, because its bytes were not read and
      // cannot be called equal.
      out.push_back(platform::Format(L"%s differs from the local one", kCommonSettingsFileName));
    }
  }
  return out;
}
