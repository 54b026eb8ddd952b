// Copies that a reader never sees half done: a file is written under a temp
// name beside its target and renamed into place; a folder is copied whole
// into a temp folder beside its target and then takes the target's name in
// one rename (an existing folder of that name is exchanged with it in one
// step and then removed). Data moves as a shared-extent clone where the file
// system offers one, else with copy_file_range in large pieces, else with
// read/write (file systems without either, copies across file systems).
// Symbolic links and special files in a copied folder are left out.
// Results are Windows error codes (ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND ...).
#pragma once

#include <atomic>
#include <string>

#include "platform/win32.h"

namespace platform {

// A copy ended early because its caller asked it to stop.
enum : LONG { ERROR_OPERATION_ABORTED = 995 };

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

// A complete copy of a folder made under a temp name beside its target,
// which takes the target's name on Commit; Discard (or the destructor)
// removes it. Lets a copy be made ahead, on another thread, and published
// later in the order the caller chooses.
class CStagedFolderCopy {
 public:
  CStagedFolderCopy() = default;
  ~CStagedFolderCopy() { Discard(); }
  CStagedFolderCopy(const CStagedFolderCopy&) = delete;
  CStagedFolderCopy& operator=(const CStagedFolderCopy&) = delete;

  // Copies everything below from into a new temp folder in to's parent
  // folder, which must exist. flush: every file and folder is flushed (safe
  // against a power loss on its own). Without it the writing of the data to
  // disk is only started, for a caller that flushes once with
  // FlushFileSystemOf before it publishes what it copied. stop, when given,
  // ends the copy early with ERROR_OPERATION_ABORTED once it is set. On
  // failure nothing is left behind.
  LONG Stage(const std::wstring& from, const std::wstring& to, bool flush, const std::atomic<bool>* stop = nullptr);
  // The staged copy takes the target's name: a new name in one rename, an
  // existing folder exchanged with it in one step and then removed, so a
  // reader finds the old folder or the new one.
  LONG Commit();
  void Discard();
  bool IsStaged() const { return m_parentFd >= 0; }

 private:
  int m_parentFd = -1;
  bool m_flush = true;
  std::string m_tempName;
  std::string m_finalName;
};

// Makes to a complete copy of the folder from (everything below it), in
// to's parent folder, which must exist: Stage and Commit in one. An
// existing folder to is replaced as a whole; when the copy fails, to stays
// as it was and no temp folder is left behind. Without flush the copy is
// still all or nothing for every process, also for one that is killed; a
// caller that copies many folders flushes once with FlushFileSystemOf
// before it publishes them.
LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush = true);

// Writes everything of the file system that holds folder to disk (syncfs).
LONG FlushFileSystemOf(const std::wstring& folder);

// Makes the folder's own entries (names added, renamed or removed in it)
// durable, without flushing anything else (fsync of the folder).
LONG FlushFolderEntries(const std::wstring& folder);

// Removes what copies that never finished (the process was killed) left in
// folder: the entries named like the temp files and folders above
// ("VSK" + 16 hexadecimal digits + ".TMP"). Only for a folder that no other
// copy is writing into at the same time. The number removed.
int RemoveLeftoverTempEntries(const std::wstring& folder);

}  // namespace platform
