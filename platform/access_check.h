// What the system says about a path for messages to people: the text of an
// error code, who owns a path, and whether the calling user may use a
// folder. Results are Windows error codes.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// What the system said, in a few words: "permission denied", "no such file
// or folder", "read-only file system", "no space left on the device", ...
// for the Windows codes the file helpers give (errno numbers they keep
// included).
std::wstring SystemErrorText(LONG code);
// "TEXT: PATH" with the text above.
std::wstring SystemErrorCause(LONG code, const std::wstring& path);

// The owner, group and mode of a path (a link itself, not followed).
struct PathOwnership {
  bool present = false;   // the path could be looked at
  bool isFolder = false;
  std::wstring owner;     // user name, or the number
  std::wstring group;     // group name, or the number
  unsigned mode = 0;      // permission bits with setgid and sticky
};
PathOwnership OwnershipOf(const std::wstring& path);

// Whether the effective user may enter and list folder and, with write,
// create and remove entries in it: ERROR_SUCCESS, ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND (it or a folder above is missing) or another code.
LONG CheckFolderAccess(const std::wstring& folder, bool write);

// Whether the group of that name allows writing into folder by its mode:
// the folder's group is that group and has write and search rights.
bool GroupMayWrite(const PathOwnership& folder, const std::wstring& group);

// The effective user's login name (or the number).
std::wstring CurrentUserName();

}  // namespace platform
