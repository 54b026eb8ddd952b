// Cabinet expansion (the SetupIterateCabinetW stand-in) on libmspack.
//
// Every file of a cabinet is expanded into a target folder, all or nothing:
//  - every name is checked first: empty names, absolute names ("/x", "\x",
//    "C:x"), ".." components and names that leave nothing after normalising
//    are refused, and so are two names that differ only in letter case
//    ("Setup.exe" and "SETUP.EXE" are one file on Windows), and names marked
//    as UTF-8 that are not well-formed UTF-8; one refused name
//    refuses the whole cabinet before anything is written; backslashes
//    separate folders ('/' on disk), "." components and repeated separators
//    are dropped;
//  - the target must take every file: a folder on the way that is a link or
//    a file, or a folder where a file goes, fails before anything is written;
//  - the files are expanded into a private staging folder inside the target
//    (same file system) and then moved into place one by one, an existing
//    file swapped out so that it can be put back; sub-folders are created
//    and walked without following symbolic links;
//  - any failure puts back what was replaced, removes what was added
//    (files and folders) and the staging folder: the target is left as it
//    was.
// Nothing is flushed to disk here: the expanded files go to folders that a
// later run makes again. A caller that keeps them (the local cache) flushes
// their file system once before it publishes them.
// Results are Windows error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

struct CabinetOptions {
  // Limits for untrusted input (0 = none): total bytes written, number of
  // files, bytes of one file. Checked against the sizes the cabinet declares
  // and against the bytes actually written.
  std::uint64_t maxTotalBytes = 0;
  std::uint32_t maxFiles = 0;
  std::uint64_t maxFileBytes = 0;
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
// written, or the target or another name of the cabinet is in the way); ERROR_FILE_CORRUPT (a limit of the options was exceeded).
LONG ExpandCabinetFile(const std::wstring& cabinetPath, const std::wstring& targetFolder,
                       CabinetResult* result = nullptr, const CabinetOptions& options = {});
// The same for the size bytes at offset of an open file (a cabinet on its
// own, or one inside a package): the file is read, never reopened by name.
class CFileHandle;
LONG ExpandCabinet(const CFileHandle& file, std::uint64_t offset, std::uint64_t size, const std::wstring& targetFolder,
                   CabinetResult* result = nullptr, const CabinetOptions& options = {});
// The same for a cabinet held in memory.
LONG ExpandCabinetBytes(const void* data, std::size_t size, const std::wstring& targetFolder,
                        CabinetResult* result = nullptr, const CabinetOptions& options = {});

// The name check: the relative '/'-separated UTF-8 path a cabinet name
// stands for, or false when the name is refused.
bool NormaliseCabinetName(const std::string& name, std::string* out);

}  // namespace platform
