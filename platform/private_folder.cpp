#include "platform/private_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace platform {
namespace {

// Owned by root or this user, not a link, and nobody else may remove or
// rename what is in it (no write access for others, or the sticky bit).
bool IsSafeParent(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return !othersMayWrite || (st.st_mode & S_ISVTX) != 0;
}

std::string DefaultParent() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

}  // namespace

CPrivateTempFolder::~CPrivateTempFolder() { Remove(); }

bool CPrivateTempFolder::Create(const std::wstring& parent) {
  Remove();
  std::string base = parent.empty() ? DefaultParent() : NativePath(parent);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!IsSafeParent(base)) return false;
  std::string pattern = base + "/veska-XXXXXX";
  if (!::mkdtemp(pattern.data())) return false;  // mode 0700, owned by this user
  m_path = FromUtf8(pattern);
  return true;
}

void CPrivateTempFolder::Remove() {
  if (m_path.empty()) return;
  const std::filesystem::path path(NativePath(m_path));
  const int parent = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent >= 0) {
    RemoveTreeAt(parent, path.filename().string());
    ::close(parent);
  }
  m_path.clear();
}

bool MakeOwnerExecutable(const std::wstring& file) {
  const int fd = ::open(NativePath(file).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, S_IRWXU) == 0;
  ::close(fd);
  return ok;
}

}  // namespace platform
