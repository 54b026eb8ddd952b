// Files that other programs read from shared folders, and files that only
// the administrators' group may change. Results are Windows error codes.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// Creates one folder (its parent must exist), readable by every client
// whatever the umask (CDeliveryFolder::Create). ERROR_SUCCESS when created
// or already a folder; ERROR_ALREADY_EXISTS when something else (a link
// too) has the name; ERROR_PATH_NOT_FOUND without a parent; other codes
// from the system.
LONG CreateOneFolder(const std::wstring& path);

// Gives path to the administrators' group, mode 0660 (owner and group read
// and write, nobody else): the group is that of the file's folder, which the
// install makes the administrators' group; under VESKA_ROOT it is the
// caller's own group. Root also makes itself the owner. A symbolic link is
// refused (ERROR_ACCESS_DENIED).
LONG RestrictToAdminGroup(const std::wstring& path);

}  // namespace platform
