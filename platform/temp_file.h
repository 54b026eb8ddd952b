// Open files that are checked and used without being reopened by name, and
// temp files that keep their descriptor from the exclusive create to the
// rename (the GetTempFileNameW stand-in done safely).
//
//  - CFileHandle: one open regular file, read by offset. A check (signature)
//    and the use after it (extraction) read the same handle, so a file put
//    under the name in between is never the one used.
//  - CReadOnlyFile: a CFileHandle opened by path (read only, no following of
//    a symbolic link in the last component).
//  - CTempFile: a unique "VSK<16 hex digits>.TMP" created with O_EXCL and
//    O_NOFOLLOW in the folder of its final name, written, flushed and renamed
//    into place relative to the folder's own descriptor; removed when it is
//    destroyed before Commit. After Commit the handle stays open and still
//    reads the committed file.
// Results are Windows error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace platform {

class CDeliveryFolder;

// Windows error codes of the file helpers (besides those of win32.h).
enum : LONG {
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_SAME_DEVICE = 17,
  ERROR_FILE_EXISTS = 80,
  ERROR_DISK_FULL = 112,
  ERROR_INVALID_NAME = 123,
};

class CFileHandle {
 public:
  CFileHandle() = default;
  virtual ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // The current size of the open file (0 when not open).
  std::uint64_t Size() const;
  // Reads exactly length bytes at offset; false on a short read or an error.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const;
  // The descriptor, for the platform layer's readers only.
  int Descriptor() const { return m_fd; }

 protected:
  void CloseHandle();
  int m_fd = -1;
};

class CReadOnlyFile : public CFileHandle {
 public:
  CReadOnlyFile() = default;
  ~CReadOnlyFile() override;
  // ERROR_SUCCESS; ERROR_FILE_NOT_FOUND (missing, a symbolic link, or not a
  // regular file); ERROR_ACCESS_DENIED.
  LONG Open(const std::wstring& path);
  void Close() { CloseHandle(); }
};

class CTempFile : public CFileHandle {
 public:
  CTempFile() = default;
  ~CTempFile() override;  // Discard() unless committed

  // Creates the temp file in folder (mode 0644; mode 0600 when privateFile).
  // ERROR_SUCCESS; ERROR_PATH_NOT_FOUND (no such folder); other codes from
  // the system.
  LONG Create(const std::wstring& folder, bool privateFile = false);
  // The same in the folder held open by folder.
  LONG Create(const CDeliveryFolder& folder, bool privateFile = false);
  const std::wstring& Path() const { return m_path; }
  // Appends data. ERROR_SUCCESS or the system's error code.
  LONG Write(const void* data, std::size_t size);
  // Sets the permission bits (e.g. those of the file it replaces).
  LONG SetMode(unsigned mode);
  // Flushes the file to disk and renames it to the name in the same folder
  // (replacing a file of that name when replace is true, else failing with
  // ERROR_FILE_EXISTS), then flushes the folder. ERROR_ACCESS_DENIED when
  // the temp name no longer holds this file (another one was put there): no
  // foreign file is left under the final name. On failure the temp file is
  // still there (Discard removes it).
  LONG Commit(const std::wstring& finalName, bool replace = true);
  bool IsCommitted() const { return m_committed; }
  // Leaves the temp file on disk under its temp name and closes it.
  void Keep();
  // Removes the temp file (not a committed one) and closes it.
  void Discard();

 private:
  bool IsOurs(const std::string& name) const;  // name in the folder is this open file
  LONG CreateIn(int dirFd, const std::wstring& folder, bool privateFile);  // takes dirFd

  int m_dirFd = -1;
  std::string m_name;   // in the folder
  std::wstring m_path;  // folder + name, for logs
  bool m_committed = false;
};

// The Windows code for an errno value (EROFS and the like keep their number).
LONG ErrnoCode(int e);
// 64 random bits (for unique temp names).
std::uint64_t RandomBits();

// The final name of path ("c" of "/a/b/c").
std::wstring FileNameOf(const std::wstring& path);
// The folder of path ("/a/b" of "/a/b/c"; "." without a '/'; "/" for "/c").
std::wstring FolderOf(const std::wstring& path);

}  // namespace platform
