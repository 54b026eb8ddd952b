/*
 * Loads, compares and stores the list of delivery folders, which lives in m_targets while an
 * object is in use. loadTargets fills it from numbered keys, and WriteTarget replaces both the
 * keys and the list. SetTargetDirWithDialog and ChangeTargets wrap the same sequence of load,
 * compare and write, one with an editor and one with a given list. The load has to come first,
 * because WriteTarget judges a change against the list in memory.
 */
#include "manager/distribution/distribution_target_manager.h"

#include "common/base/kova_app.h"
#include "common/base/registry_keys.h"
#include "common/base/result_codes.h"
#include "common/base/settings.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/folder_copy.h"
#include "platform/profile.h"
#include "platform/shared_files.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {
constexpr DWORD kFolderValueChars = 260;
}  // namespace

CDistributionTargetManager::~CDistributionTargetManager() = default;

// Without an application, or when it throws CFileException, the result is an empty path, which
// WriteTarget checks for before it creates a folder.
std::wstring CDistributionTargetManager::SettingsFileFor(const wchar_t* path) {
  if (path) return path;
  std::wstring file;
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return file;
  try {
    app->GetManagerSettingsFilePath(file);
  } catch (const CFileException&) {
    file.clear();
  }
  return file;
}

int CDistributionTargetManager::loadTargets(const wchar_t* settingsFile) {
  m_targets.clear();
  const std::wstring file = SettingsFileFor(settingsFile);
  std::wstring key;
  for (int n = 1; n <= kMaxDistributionTargets; ++n) {
    wchar_t value[kFolderValueChars] = {};
    GetPrivateProfileStringW(kDeliverySection, getTargetKeyName(n, key).c_str(), L"", value, kFolderValueChars,
                             file.c_str());
    // Skipping empty values closes gaps: with FOLDER1 and FOLDER3 set, the second folder gets
    // index 1. The next changed list is then stored from FOLDER1 on without the gap.
    if (value[0] != 0) m_targets.emplace_back(value);
  }
  return getTargetCount();
}

int CDistributionTargetManager::getTargetCount() const { return static_cast<int>(m_targets.size()); }

std::wstring& CDistributionTargetManager::getTarget(int index, std::wstring& out) const {
  if (index >= 0 && index < getTargetCount()) {
    out = m_targets[static_cast<std::size_t>(index)];
  } else {
    out.clear();
  }
  return out;
}

int CDistributionTargetManager::SetTargetDirWithDialog(CDistributionTargetEditor* editor, int* changed) {
  LogInfo(L"[SetTargetDirWithDialog]Start...");
  if (changed) *changed = 0;
  loadTargets(nullptr);
  // A copy is needed because a changed list replaces m_targets in WriteTarget, and the comparison
  // afterwards still needs the old one.
  const std::vector<std::wstring> before = m_targets;
  std::vector<std::wstring> entered;
  if (!editor || !editor->editTargets(before, &entered)) {
    LogInfo(L"[SetTargetDirWithDialog()]Dialog is cancelled.");
    return kResultDialogCancelled;
  }
  LogInfo(L"[SetTargetDirWithDialog()]Write Target Start...");
  const int result = WriteTarget(nullptr, &entered);
  if (result != kResultSuccess) {
    LogInfo(L"[SetTargetDirWithDialog()]Write Target Failed. result is %d.", result);
    editor->showWriteFailed();
  } else if (changed) {
    *changed = differsFrom(&before);  // the list is now the entered one
  }
  return result;
}

int CDistributionTargetManager::WriteTarget(const wchar_t* settingsFile, const std::vector<std::wstring>* targets) {
  if (!targets) return kResultMissingArgument;
  const std::wstring file = SettingsFileFor(settingsFile);
  // Tested before the file is touched, so an unchanged list succeeds even when no settings file
  // exists.
  if (differsFrom(targets) == 0) return kResultSuccess;
  if (!platform::FileExists(file)) {
    const std::wstring folder = platform::FolderOf(file);
    if (file.empty() || !CreateDirectories(folder)) {
      LogError(L"[WriteTarget]Failed create ParentDirectory.Ini fils is \"%s\"", file);
      return kResultSettingsWriteFailed;
    }
  }
  std::wstring key;
  // Blanking the keys first gives a missing file its existence, so the access restriction below is
  // applied before the new paths are written. The results are not checked here; the second loop
  // checks its own writes.
  for (int n = 1; n <= kMaxDistributionTargets; ++n) {
    WritePrivateProfileStringW(kDeliverySection, getTargetKeyName(n, key).c_str(), L"", file.c_str());
  }
  // The folders decide where every client takes its modules from: only the
  // administrators may change them.
  const LONG access = platform::FileExists(file) ? platform::RestrictToAdminGroup(file) : ERROR_FILE_NOT_FOUND;
  if (access != ERROR_SUCCESS) LogWarn(L"[WriteTarget]Failed SetNamedSecurityInfo.err is 0x%08x", access);
  // Set before the loop because getTarget reads from m_targets. For two folders, indexes 2 to 4
  // are out of range and give "", which leaves FOLDER3 to FOLDER5 empty.
  m_targets = *targets;
  for (int n = 1; n <= kMaxDistributionTargets; ++n) {
    std::wstring value;
    getTarget(n - 1, value);
    if (!WritePrivateProfileStringW(kDeliverySection, getTargetKeyName(n, key).c_str(), value.c_str(), file.c_str())) {
      LogError(L"[WriteTarget]Failed Write PrivateProfileString.file is \"%s\",err is 0x%08x", file,
               static_cast<LONG>(platform::GetLastError()));
      return kResultSettingsWriteFailed;
    }
  }
  return kResultSuccess;
}

int CDistributionTargetManager::differsFrom(const std::vector<std::wstring>* other) const {
  if (!other) return 1;
  // Order counts too: the same two folders in swapped places are a change.
  return *other == m_targets ? 0 : 1;
}

std::wstring& CDistributionTargetManager::getTargetKeyName(int number, std::wstring& out) const {
  out = platform::Format(L"%s%d", kDeliveryFolderKeyPrefix, number);
  return out;
}

int CDistributionTargetManager::ChangeTargets(const std::vector<std::wstring>& targets, int* changed) {
  if (changed) *changed = 0;
  loadTargets(nullptr);
  // Must be taken before WriteTarget, which makes m_targets equal to the new list; afterwards the
  // comparison would find no difference.
  const int isChange = differsFrom(&targets);
  const int result = WriteTarget(nullptr, &targets);
  if (result == kResultSuccess && isChange) {
    if (changed) *changed = 1;
    ResetDeliveryRecord();
  }
  return result;
}

LONG CDistributionTargetManager::ResetDeliveryRecord() {
  return DeleteRegistryKeyTree(HKEY_CURRENT_USER, kDeliveryKey);
}
