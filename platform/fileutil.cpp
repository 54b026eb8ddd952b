// File-system primitives on POSIX paths.
#include "platform/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/delivery_folder.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {

std::string NativePath(const std::wstring& path) { return ToUtf8(path); }

bool FolderExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  // stat follows links, so a link to a file counts as existing while a dangling link does not.
  return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::lstat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CreateFolder(const std::wstring& path) {
  if (path.empty()) return false;
  if (::mkdir(NativePath(path).c_str(), 0755) == 0) return true;
  // EEXIST is also given for a file or a dangling link of that name, so only a second look at the
  // path tells whether it is a folder.
  return errno == EEXIST && FolderExists(path);
}

bool DeleteFileW(const std::wstring& path) {
  if (path.empty()) return false;
  return ::unlink(NativePath(path).c_str()) == 0;
}

bool MoveFileW(const std::wstring& from, const std::wstring& to) {
  if (from.empty() || to.empty()) return false;
  std::string f = NativePath(from);
  std::string t = NativePath(to);
  // The kernel tests for an existing target and renames in a single step, so nothing can appear
  // under the new name in between.
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two mean that the file system or the kernel lacks the flag; another error, such as
  // EEXIST for a taken name, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st;
  // lstat lets a dangling link at the target count as taken; rename would otherwise replace it.
  if (::lstat(t.c_str(), &st) == 0) return false;
  return ::rename(f.c_str(), t.c_str()) == 0;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring out = folder;
  // Both "a" and "a/" joined with "b" give "a/b"; an empty folder gives "/b".
  if (!out.empty() && out.back() == L'/') out.pop_back();
  out.push_back(L'/');
  out += name;
  return out;
}

std::wstring GetTempFileNameW(const std::wstring& folder) {
  // The name of a temp file that stays on disk for the caller (closed here).
  CTempFile temp;
  if (temp.Create(folder) != ERROR_SUCCESS) return std::wstring();
  std::wstring path = temp.Path();
  temp.Keep();
  return path;
}

bool WriteFileAtomically(const std::wstring& target, const void* data, std::size_t size) {
  // Null data is accepted with size 0, which writes an empty file.
  if (target.empty() || (!data && size > 0)) return false;
  CTempFile temp;
  // The temp file has to be in the target's own folder because rename cannot cross file systems.
  if (temp.Create(FolderOf(target)) != ERROR_SUCCESS) return false;
  struct stat st;
  // The replacement takes over the permission bits of the regular file it replaces; the mask drops
  // the file type from st_mode.
  if (::stat(NativePath(target).c_str(), &st) == 0 && S_ISREG(st.st_mode)) temp.SetMode(st.st_mode & 07777);
  if (size > 0 && temp.Write(data, size) != ERROR_SUCCESS) return false;
  return temp.Commit(target) == ERROR_SUCCESS;
}

namespace {

// The names in the folder open as dirFd (without "." and "..").
bool ListFolder(int dirFd, std::vector<std::string>* names) {
  // closedir also closes the descriptor that the listing was opened on, so it gets a duplicate and
  // dirFd stays open for the caller.
  int listFd = ::dup(dirFd);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    // When fdopendir fails it has not taken over the descriptor, which must then be closed here.
    if (listFd >= 0) ::close(listFd);
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->emplace_back(e->d_name);
  }
  ::closedir(dir);
  return true;
}

void RemoveTreeAt(int dirFd, const std::string& name, int depth) {
  // Without AT_REMOVEDIR this removes files and links but fails on a folder, which then goes on to
  // the steps below. Each level keeps a descriptor open during the recursion, so the depth is
  // limited; what lies deeper stays, and so do the folders above it.
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || depth > 256) return;
  // O_NOFOLLOW makes the open fail if the name has become a link since the unlink attempt, so
  // nothing outside the tree is reached.
  int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return;
  std::vector<std::string> names;
  // The names are collected before the first removal, so the folder does not change while it is
  // being read.
  ListFolder(sub, &names);
  for (const std::string& n : names) RemoveTreeAt(sub, n, depth + 1);
  ::close(sub);
  ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void RemoveTreeAt(int dirFd, const std::string& name) { RemoveTreeAt(dirFd, name, 0); }

bool EmptyFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  int dir = ::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  std::vector<std::string> names;
  ListFolder(dir, &names);
  for (const std::string& n : names) RemoveTreeAt(dir, n, 0);
  names.clear();
  const bool empty = ListFolder(dir, &names) && names.empty();
  ::close(dir);
  return empty;
}

bool IsRealFolder(const std::wstring& path) {
  struct stat st;
  return !path.empty() && ::lstat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

LONG RemoveRealFolder(const std::wstring& parent, const std::wstring& name) {
  CDeliveryFolder folder;
  if (parent.empty() || folder.Open(parent) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  return folder.RemoveFolder(name);
}

// A file of exactly maxBytes is accepted and one byte more is refused. After a failure out is
// empty, except that an empty path leaves it as it was.
bool ReadWholeFile(const std::wstring& path, std::vector<std::uint8_t>* out, std::uint64_t maxBytes) {
  if (!out || path.empty()) return false;
  out->clear();
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    // A regular file that is already too large is refused before any memory is reserved for it.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
      ::close(fd);
      return false;
    }
    out->reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      out->clear();
      return false;
    }
    if (n == 0) break;
    // The size from fstat sets no limit for a pipe, a device or a file that is still growing, so
    // each chunk is checked before it is added. With maxBytes 100000, a first chunk of 65536 fits
    // and a second of 40000 makes 105536 and fails.
    if (out->size() + static_cast<std::uint64_t>(n) > maxBytes) {
      ::close(fd);
      out->clear();
      return false;
    }
    out->insert(out->end(), buf, buf + n);
  }
  ::close(fd);
  return true;
}

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  DIR* dir = ::opendir(NativePath(folder).c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(FromUtf8(name));
  }
  ::closedir(dir);
  return names;
}

int CreateAppendOnlyFile(const std::wstring& path) {
  // A file that already exists is emptied but keeps its mode, since 0600 applies only to a new
  // one. A link as the last name makes the open fail.
  return ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool AppendToFile(int handle, const void* data, std::size_t size) {
  if (handle < 0) return false;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(handle, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the data: if it takes 6 of 10 bytes, the next round starts at
    // the seventh with 4 left.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void CloseFileHandle(int handle) {
  // The -1 of a failed CreateAppendOnlyFile may be passed in and is ignored.
  if (handle >= 0) ::close(handle);
}

}  // namespace platform
