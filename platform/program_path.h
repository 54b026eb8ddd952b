// GetModuleFileNameW for the running program: the absolute path of its
// program file (links resolved), from which the programs find the others
// installed next to them.
#pragma once

#include <string>

#include "platform/win32.h"

// The length of the path in *path, or 0 when it cannot be told.
DWORD GetModuleFileNameW(std::wstring* path);

namespace platform {
// The folder of the running program file plus name; empty when the program
// file cannot be told.
std::wstring ProgramSiblingPath(const std::wstring& name);
}  // namespace platform
