// Copies that a reader never sees half done: a file is written under a temp
// name beside its target and renamed into place; a folder is copied whole
// into a temp folder beside its target and then takes the target's name in
// one rename (an existing folder of that name is exchanged with it in one
// step and then removed). Data moves with copy_file_range in large pieces
// (read/write where the file systems do not support it). Symbolic links and
// special files in a copied folder are left out.
// Results are Windows error codes (ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND ...).
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// The Windows code of the last failed file operation of this thread.
DWORD GetLastError();

// Copies the file from to the path to, replacing a file there, so that a
// reader of to sees the old file or the whole new one; the copy is flushed
// before it takes the name. It gets the permission bits mode, or the
// source's (kSourceMode). ERROR_FILE_NOT_FOUND when from is not a file;
// ERROR_PATH_NOT_FOUND when to's folder does not exist; no temp file is left
// behind on any failure.
inline constexpr unsigned kSourceMode = ~0u;
LONG CopyFileReplacing(const std::wstring& from, const std::wstring& to, unsigned mode = kSourceMode);

// Makes to a complete copy of the folder from (everything below it), in
// to's parent folder, which must exist. An existing folder to is replaced
// as a whole; when the copy fails, to stays as it was and no temp folder is
// left behind. flush: every file and folder is flushed before the copy
// takes its name (safe against a power loss on its own). Without it the
// copy is still all or nothing for every process, also for one that is
// killed; a caller that copies many folders flushes once with
// FlushFileSystemOf before it publishes them.
LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush = true);

// Writes everything of the file system that holds folder to disk (syncfs).
LONG FlushFileSystemOf(const std::wstring& folder);

// Removes what copies that never finished (the process was killed) left in
// folder: the entries named like the temp files and folders above
// ("VSK" + 16 hexadecimal digits + ".TMP"). Only for a folder that no other
// copy is writing into at the same time. The number removed.
int RemoveLeftoverTempEntries(const std::wstring& folder);

}  // namespace platform
