// Cabinet expansion (the SetupIterateCabinetW stand-in) on libmspack.
//
// Every file of a cabinet is expanded into a target folder:
//  - every name is checked first: empty names, absolute names ("/x", "\x",
//    "C:x"), ".." components and names that leave nothing after normalising
//    are refused, and then the whole cabinet is refused before anything is
//    written; backslashes separate folders ('/' on disk), "." components and
//    repeated separators are dropped;
//  - sub-folders are created and walked without following symbolic links, so
//    a link inside the target folder never leads a file outside it;
//  - every file is first written to a temp name in its folder; only when all
//    files of the cabinet were expanded are they renamed to their names. A
//    failure removes every temp file: no partial file is left behind.
// Results are Windows error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct CabinetOptions {
  // Limits for untrusted input (0 = none): total bytes written, number of files.
  std::uint64_t maxTotalBytes = 0;
  std::uint32_t maxFiles = 0;
};

struct CabinetResult {
  std::vector<std::wstring> files;  // relative names ('/'-separated) that were written
  std::wstring refusedName;         // the first name that was refused, if any
};

enum : LONG {
  ERROR_WRITE_FAULT = 29,
  ERROR_BAD_PATHNAME = 161,
  ERROR_FILE_CORRUPT = 1392,
};

// Expands the cabinet file into targetFolder (which must exist).
// ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (no cabinet); ERROR_PATH_NOT_FOUND (no
// target folder); ERROR_INVALID_DATA (not a cabinet, damaged, truncated);
// ERROR_BAD_PATHNAME (a refused name); ERROR_WRITE_FAULT (a file could not be
// written); ERROR_FILE_CORRUPT (a limit of the options was exceeded).
LONG ExpandCabinetFile(const std::wstring& cabinetPath, const std::wstring& targetFolder,
                       CabinetResult* result = nullptr, const CabinetOptions& options = {});
// The same for a cabinet held in memory.
LONG ExpandCabinetBytes(const void* data, std::size_t size, const std::wstring& targetFolder,
                        CabinetResult* result = nullptr, const CabinetOptions& options = {});

// The name check: the relative '/'-separated UTF-8 path a cabinet name
// stands for, or false when the name is refused.
bool NormaliseCabinetName(const std::string& name, std::string* out);

}  // namespace platform
