// Copies that a reader never sees half done: a file is written under a temp
// name beside its target and renamed into place; a folder is copied whole
// into a temp folder beside its target and then takes the target's name in
// one rename (an existing folder of that name is exchanged with it in one
// step and then removed). Data moves as a shared-extent clone where the file
// system offers one, else with copy_file_range in large pieces, else with
// read/write (file systems without either, copies across file systems).
// Symbolic links and special files in a copied folder are left out.
// What a delivery folder's file system can do (exchange rename, clones,
// copy_file_range, folder fsync, modes) is asked once per folder and run
// (ProbeFolder); each copy then takes the plainest way that folder offers,
// and an error that says "not supported" still falls back.
// Results are Windows error codes (ERROR_DISK_FULL, ERROR_ACCESS_DENIED,
// ERROR_PATH_NOT_FOUND ...).
#pragma once

#include <atomic>
#include <string>

#include "platform/delivery_folder.h"
#include "platform/win32.h"

namespace platform {

// A copy ended early because its caller asked it to stop.
enum : LONG { ERROR_OPERATION_ABORTED = 995 };

// The Windows code of the last failed file operation of this thread.
DWORD GetLastError();

// For a mode argument: the source's permission bits; or the mode the file
// is created with, left as it is (the folder's default ACL decides).
inline constexpr unsigned kSourceMode = ~0u;
inline constexpr unsigned kCreationMode = ~0u - 1;

// What the file system of one folder does, and the modes what is copied
// into it gets. Default: everything is tried (and given up on the first
// "not supported"), modes are the sources'.
struct CFolderAbilities {
  bool exchange = true;     // renameat2(RENAME_EXCHANGE)
  bool noReplace = true;    // renameat2(RENAME_NOREPLACE)
  bool clone = true;        // ioctl FICLONE
  bool copyRange = true;    // copy_file_range
  bool writeBehind = true;  // sync_file_range
  bool folderSync = true;   // fsync of a folder (EINVAL and the like count as nothing to flush)
  bool chmod = true;        // modes can be set
  // A file (folder) made with fileMode (folderMode) shows exactly that mode
  // (no umask or server changes it): no fchmod is needed after.
  bool fileCreatedWithMode = false;
  bool folderCreatedWithMode = false;
  // The owner an entry shows is the user that made it. Shares that show
  // every entry as one owner's (SMB clients, FUSE folders) and folders
  // where what the run makes is not shown as its own say false: there a
  // folder that holds the right files may still be someone else's.
  bool owners = true;
  unsigned fileMode = kSourceMode;
  unsigned folderMode = kSourceMode;
};

// Asks the file system of folder what it does, with a few entries in a temp
// folder (named like the temp entries below, so a run killed meanwhile
// leaves only what the next sweep removes). The modes are those every
// client can read: files 0644, folders 0755, whatever the umask; a folder
// with the setgid bit gives its folders the bit too (02755), so the group
// the folder hands down stays with every folder below it; a folder with a
// default ACL decides by its ACL (kCreationMode: nothing is set).
CFolderAbilities ProbeFolder(const std::wstring& folder);
CFolderAbilities ProbeFolder(const CDeliveryFolder& folder);

// Copies the file from to the path to, replacing a file there, so that a
// reader of to sees the old file or the whole new one; the copy is flushed
// before it takes the name. It gets the permission bits mode, or the
// source's (kSourceMode), or keeps its creation mode (kCreationMode).
// ERROR_FILE_NOT_FOUND when from is not a file; ERROR_PATH_NOT_FOUND when
// to's folder does not exist; no temp file is left behind on any failure.
LONG CopyFileReplacing(const std::wstring& from, const std::wstring& to, unsigned mode = kSourceMode,
                       const CFolderAbilities& abilities = {});
// The same into the entry name of folder.
LONG CopyFileReplacing(const std::wstring& from, const CDeliveryFolder& folder, const std::wstring& name,
                       unsigned mode, const CFolderAbilities& abilities);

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
  // failure nothing is left behind. abilities: what to's folder does.
  // keepIdentical: when to already holds exactly from's files (names,
  // sizes, SHA-256), and it and everything in it is the running user's on
  // a folder whose owners mean something (abilities.owners), nothing is
  // copied; its modes are set where they differ (through descriptors that
  // never follow a link; files with other names linked to them are left
  // alone) and Commit leaves it as it is. Otherwise it is replaced.
  LONG Stage(const std::wstring& from, const std::wstring& to, bool flush, const std::atomic<bool>* stop = nullptr,
             const CFolderAbilities& abilities = {}, bool keepIdentical = false);
  // The same for the entry name of the folder parent.
  LONG Stage(const std::wstring& from, const CDeliveryFolder& parent, const std::wstring& name, bool flush,
             const std::atomic<bool>* stop, const CFolderAbilities& abilities, bool keepIdentical);
  // The staged copy takes the target's name: a new name in one rename; an
  // existing folder is exchanged with it in one step, or, where the file
  // system has no exchange, moved aside under a temp name before the copy
  // takes the name; then the old folder is removed. A reader finds the old
  // folder, the new one, or (only without exchange, for a moment) none.
  LONG Commit();
  void Discard();
  bool IsStaged() const { return m_parentFd >= 0 || m_identical; }
  // Stage found the target identical: nothing was copied.
  bool IsIdentical() const { return m_identical; }

 private:
  int m_parentFd = -1;
  bool m_identical = false;
  CFolderAbilities m_abilities;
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
LONG CopyFolderReplacing(const std::wstring& from, const std::wstring& to, bool flush = true,
                         const CFolderAbilities& abilities = {}, bool keepIdentical = false);

// File systems (statfs f_type) whose owners, times and inode numbers are
// those their server or daemon shows: SMB (cifs, smb3) clients and FUSE
// (smbnetfs, gvfs, bindfs ...).
bool IsOwnerMappingFileSystem(long type);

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
int RemoveLeftoverTempEntries(const CDeliveryFolder& folder);

}  // namespace platform
