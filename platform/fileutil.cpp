// File-system primitives on POSIX paths.
#include "platform/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/strformat.h"

namespace platform {

namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::wstring FolderOf(const std::wstring& path) {
  std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return L".";
  if (slash == 0) return L"/";
  return path.substr(0, slash);
}

}  // namespace

std::string NativePath(const std::wstring& path) { return ToUtf8(path); }

bool FolderExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(NativePath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool CreateFolder(const std::wstring& path) {
  if (path.empty()) return false;
  if (::mkdir(NativePath(path).c_str(), 0755) == 0) return true;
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
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: check, then rename.
  struct stat st;
  if (::lstat(t.c_str(), &st) == 0) return false;
  return ::rename(f.c_str(), t.c_str()) == 0;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
  std::wstring out = folder;
  if (!out.empty() && out.back() == L'/') out.pop_back();
  out.push_back(L'/');
  out += name;
  return out;
}

std::wstring GetTempFileNameW(const std::wstring& folder) {
  if (folder.empty()) return std::wstring();
  std::random_device rd;
  unsigned start = rd() & 0xFFFFu;
  for (unsigned i = 0; i < 0x10000u; ++i) {
    unsigned unique = (start + i) & 0xFFFFu;
    if (unique == 0) continue;
    std::wstring path = JoinPath(folder, Format(L"VSK%X.TMP", unique));
    int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::wstring();
  }
  return std::wstring();
}

bool WriteFileAtomically(const std::wstring& target, const void* data, std::size_t size) {
  if (target.empty() || (!data && size > 0)) return false;
  std::wstring temp = GetTempFileNameW(FolderOf(target));
  if (temp.empty()) return false;
  std::string tempNative = NativePath(temp);
  std::string targetNative = NativePath(target);
  int fd = ::open(tempNative.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(tempNative.c_str());
    return false;
  }
  struct stat st;
  if (::stat(targetNative.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  bool ok = WriteAll(fd, data, size) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tempNative.c_str(), targetNative.c_str()) == 0;
  if (!ok) {
    ::unlink(tempNative.c_str());
    return false;
  }
  int dfd = ::open(NativePath(FolderOf(target)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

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
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void CloseFileHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

}  // namespace platform
