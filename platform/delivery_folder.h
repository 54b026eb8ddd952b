// One folder that other users may write into (a delivery folder, a module
// folder inside one), held open by its descriptor. The folder is opened once
// as a folder itself (O_DIRECTORY|O_NOFOLLOW); every operation after that
// names one entry of it, relative to that descriptor, and never follows a
// symbolic link in that name:
//  - entries are looked at with fstatat(AT_SYMLINK_NOFOLLOW) and opened
//    with openat(O_NOFOLLOW); a sub-folder is another CDeliveryFolder;
//  - a file is read only through a descriptor opened with O_NONBLOCK (a
//    FIFO never blocks) that fstat shows to be a regular file within a size
//    bound;
//  - modes are set with fchmod on such descriptors, never by name;
//  - renames and removals are renameat2/unlinkat relative to the folder.
// A name put into the folder by someone else after a check is therefore
// never gone through. Names are single entries: a name with '/', "." or
// ".." is refused. Results are Windows error codes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

// A name that is not a folder where a folder is wanted (Windows' code).
enum : LONG { ERROR_DIRECTORY = 267 };

// What an entry of a folder is, from one fstatat (or fstat) that does not
// follow a link: enough to tell an unchanged file without reading it.
struct CEntryStat {
  enum EKind { kMissing, kFile, kFolder, kOther };  // kOther: a link, FIFO, device, socket
  EKind kind = kMissing;
  unsigned mode = 0;  // permission bits (07777)
  bool ours = false;  // owned by the running user
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

// The entry as fstatat(2) or fstat(2) gave it.
CEntryStat EntryStatOf(const struct stat& st);

// Reading a file of the folder.
enum class EFolderRead { kRead, kMissing, kNotRegular, kTooLarge, kFailed };

class CDeliveryFolder {
 public:
  CDeliveryFolder() = default;
  ~CDeliveryFolder();
  CDeliveryFolder(CDeliveryFolder&& other) noexcept;
  CDeliveryFolder& operator=(CDeliveryFolder&& other) noexcept;
  CDeliveryFolder(const CDeliveryFolder&) = delete;
  CDeliveryFolder& operator=(const CDeliveryFolder&) = delete;

  // Opens path when it is a folder itself (not a link to one).
  // ERROR_SUCCESS; ERROR_PATH_NOT_FOUND (missing); ERROR_DIRECTORY (a link
  // or something else); ERROR_ACCESS_DENIED.
  LONG Open(const std::wstring& path);
  // Opens path, making it first when it is missing (created true): a folder
  // made here gets the mode the folders delivered into it get, whatever the
  // umask: 0755, with the setgid bit when its parent has it; under a parent
  // with a default ACL the ACL decides. Its parent must exist.
  LONG Create(const std::wstring& path, bool* created = nullptr);
  bool IsOpen() const { return m_fd >= 0; }
  void Close();
  const std::wstring& Path() const { return m_path; }
  // The path of an entry, for logs and messages.
  std::wstring PathOf(const std::wstring& name) const;
  // The folder's descriptor, for the platform layer only.
  int Descriptor() const { return m_fd; }

  // The folder itself, and one entry of it (kind kMissing when there is none).
  CEntryStat Self() const;
  CEntryStat Stat(const std::wstring& name) const;
  // The names in the folder (without "." and ".."), in the file system's order.
  std::vector<std::wstring> List() const;
  // The entry name as a folder of its own (a folder itself, not a link).
  LONG OpenFolder(const std::wstring& name, CDeliveryFolder* out) const;
  // Makes the folder name (one level) with the mode rule of Create;
  // ERROR_SUCCESS also when a folder itself is there already.
  LONG CreateFolder(const std::wstring& name) const;
  // The same where a folder made with mode is known to show exactly mode
  // (the folder's probe said so): made with it, nothing set after.
  LONG CreateFolderWithMode(const std::wstring& name, unsigned mode) const;

  // The whole content of the regular file name, when it holds at most
  // maxBytes; a link, FIFO, device or folder is kNotRegular and is never
  // read or waited on.
  EFolderRead ReadFile(const std::wstring& name, std::uint64_t maxBytes, std::string* out) const;
  // Every regular file below the entry name (a folder itself) by its path
  // relative to it ('/' between names), with what fstatat says of it;
  // folders are walked without following a link, other entries are left
  // out. False when name is not a folder itself.
  bool FilesBelow(const std::wstring& name, std::map<std::wstring, CEntryStat>* out) const;

  // Removes the entry name when it is not a folder (a file, a link, a FIFO;
  // a link itself, never what it points to). ERROR_SUCCESS;
  // ERROR_FILE_NOT_FOUND; other codes from the system.
  LONG RemoveFile(const std::wstring& name) const;
  // Removes the folder name with everything in it, never following a link;
  // nothing happens when name is not a folder itself. ERROR_SUCCESS;
  // ERROR_FILE_NOT_FOUND (no such folder, or not a folder itself);
  // ERROR_ACCESS_DENIED (not all of it went).
  LONG RemoveFolder(const std::wstring& name) const;

  // fsync of the folder (its entries) and syncfs of its file system.
  LONG FlushEntries() const;
  LONG FlushFileSystem() const;

  // name as the single entry name for the system (UTF-8); false when it is
  // empty, ".", ".." or has a '/'.
  static bool EntryName(const std::wstring& name, std::string* out);

 private:
  int m_fd = -1;
  std::wstring m_path;
};

// The mode a folder made in the folder open as parentFd gets (see
// CDeliveryFolder::Create); ~0u when a default ACL decides.
unsigned FolderModeBelow(int parentFd);

}  // namespace platform
