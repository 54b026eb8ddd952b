// Files that other programs read from shared folders, and files that only
// the administrators' group may change. Results are Windows error codes.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

enum : LONG { ERROR_WRITE_PROTECT = 19 };

// Creates one folder (its parent must exist). ERROR_SUCCESS when created or
// already a folder; ERROR_ALREADY_EXISTS when something else has the name;
// ERROR_PATH_NOT_FOUND without a parent; other codes from the system.
LONG CreateOneFolder(const std::wstring& path);

// Copies source over target so that a reader of target sees either the old
// file or the whole new one: the bytes go to a temp file in target's folder
// (mode 0644), are flushed and renamed into place. ERROR_FILE_NOT_FOUND when
// source cannot be opened; the system's code (ERROR_DISK_FULL,
// ERROR_WRITE_PROTECT, ERROR_ACCESS_DENIED ...) when the copy cannot be made;
// no temp file is left behind.
LONG CopyFileReplacing(const std::wstring& source, const std::wstring& target);

// Gives path to the administrators' group, mode 0660 (owner and group read
// and write, nobody else): the group is that of the file's folder, which the
// install makes the administrators' group; under VESKA_ROOT it is the
// caller's own group. Root also makes itself the owner. A symbolic link is
// refused (ERROR_ACCESS_DENIED).
LONG RestrictToAdminGroup(const std::wstring& path);

}  // namespace platform
