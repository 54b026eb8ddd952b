#include "common/base/administrator_access.h"

#include <vector>

#include "common/base/settings.h"
#include "platform/access_check.h"
#include "platform/fileutil.h"
#include "platform/folders.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

// The machine folders an administrator uses: the all-users data folder of
// the tool and the folder of the machine hive and locks.
std::vector<std::wstring> MachineFolders() {
  std::vector<std::wstring> folders;
  std::wstring common;
  if (SHGetSpecialFolderPathW(&common, CSIDL_COMMON_APPDATA, FALSE))
    folders.push_back(platform::JoinPath(common, kManagerRelativePath));
  folders.push_back(platform::FolderOf(platform::FromUtf8(platform::MachineLockRoot())));
  return folders;
}

// The group of the closed folder, or of the nearest folder above it that
// can be looked at (a folder above may be the closed one).
std::wstring GroupOf(std::wstring folder) {
  while (!folder.empty() && folder != L"/") {
    const platform::PathOwnership o = platform::OwnershipOf(folder);
    if (o.present) return o.group;
    folder = platform::FolderOf(folder);
  }
  return {};
}

}  // namespace

CAdministratorAccess CAdministratorAccess::Check() {
  CAdministratorAccess access;
  for (const std::wstring& folder : MachineFolders()) {
    if (platform::CheckFolderAccess(folder, true) != ERROR_ACCESS_DENIED) continue;
    access.denied = true;
    access.folder = folder;
    access.group = GroupOf(folder);
    access.user = platform::CurrentUserName();
    break;
  }
  return access;
}

std::wstring CAdministratorAccess::AdministratorsGroup() {
  const std::vector<std::wstring> folders = MachineFolders();
  return folders.empty() ? std::wstring() : GroupOf(folders.front());
}

std::wstring CAdministratorAccess::Advice() const {
  const std::wstring groupName = group.empty() ? std::wstring(L"of the administrators") : group;
  return platform::Format(L"%s is not in the administrators' group %s (%s is closed to %s): run \"sudo adduser %s %s\", "
                          L"then log in again",
                          user, groupName, folder, user, user, groupName);
}
