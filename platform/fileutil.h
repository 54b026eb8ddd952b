// File-system primitives on POSIX paths (wide strings are UTF-8 on disk).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

std::string NativePath(const std::wstring& path);  // UTF-8 for the kernel
bool FolderExists(const std::wstring& path);
// The names in a folder (without "." and ".."), in the order the file system
// gives them; empty when it cannot be read.
std::vector<std::wstring> ListFolder(const std::wstring& folder);
// A log file: created empty (mode 0600) for appending; a handle, or -1. Each
// AppendToFile is one write at the end of the file, so lines from several
// threads never mix.
int CreateAppendOnlyFile(const std::wstring& path);
bool AppendToFile(int handle, const void* data, std::size_t size);
void CloseFileHandle(int handle);
bool FileExists(const std::wstring& path);  // exists and is not a folder
// A regular file itself (not a link, folder, FIFO or device).
bool IsRegularFile(const std::wstring& path);
bool CreateFolder(const std::wstring& path);  // one level; true when created or already a folder
bool DeleteFileW(const std::wstring& path);
bool MoveFileW(const std::wstring& from, const std::wstring& to);  // fails if 'to' exists
// Joins with one '/' (removing one trailing '/' from the folder first).
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// A unique "VSK<hex>.TMP" created exclusively (mode 0644) in folder and left
// there for the caller; empty on failure. Writers keep the descriptor instead:
// platform::CTempFile (platform/temp_file.h).
std::wstring GetTempFileNameW(const std::wstring& folder);

// Writes data to a unique temp file in the target's folder, fsyncs it and
// renames it over the target. Readers never see a partial file.
bool WriteFileAtomically(const std::wstring& target, const void* data, std::size_t size);

// Removes everything inside folder (not the folder), never following a
// symbolic link: a link is removed, not what it points to. True when the
// folder is empty afterwards; false also when it does not exist.
bool EmptyFolder(const std::wstring& folder);
// For the platform layer: removes the entry name of the folder open as dirFd
// and, for a folder, everything in it, never following a symbolic link.
void RemoveTreeAt(int dirFd, const std::string& name);

// Whether path is a folder itself (not a link to one).
bool IsRealFolder(const std::wstring& path);
// Removes the folder name inside parent with everything in it, never
// following a symbolic link; nothing happens when name is not a folder
// itself (a link, a file). ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (no such
// folder, or not a folder itself); ERROR_ACCESS_DENIED (not all of it went).
LONG RemoveRealFolder(const std::wstring& parent, const std::wstring& name);

bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>* out, std::uint64_t maxBytes);

}  // namespace platform
