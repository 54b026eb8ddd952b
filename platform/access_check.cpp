/*
 * Reports who owns a path and whether the process can use a folder, and words error codes as short
 * lower-case phrases. CheckFolderAccess turns errno into a code that SystemErrorText can word.
 * OwnershipOf takes a snapshot that GroupMayWrite judges without touching the disk again, so its
 * answer is only as fresh as that snapshot.
 */
#include "platform/access_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <vector>

#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

// Falls back to the number as text when the lookup fails or the id has no entry, so the result is
// never empty for an unknown id.
std::wstring UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return FromUtf8(found->pw_name);
  return std::to_wstring(uid);
}

std::wstring GroupName(gid_t gid) {
  std::vector<char> buffer(65536);
  struct group gr;
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
    return FromUtf8(found->gr_name);
  return std::to_wstring(gid);
}

}  // namespace

std::wstring SystemErrorText(LONG code) {
  switch (code) {
    case ERROR_SUCCESS: return L"no error";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return L"no such file or folder";
    case ERROR_ACCESS_DENIED: return L"permission denied";
    case ERROR_WRITE_PROTECT: return L"read-only file system";
    case ERROR_DISK_FULL: return L"no space left on the device";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return L"something else already has the name";
    default: break;
  }
  // The file helpers keep other errno numbers as they are.
  if (code > 0 && code < 4096) {
    const char* text = std::strerror(static_cast<int>(code));
    if (text && *text) {
      std::wstring out = FromUtf8(text);
      // Matches the phrases above: "Too many links" becomes "too many links".
      if (!out.empty()) out[0] = static_cast<wchar_t>(std::towlower(out[0]));
      return out;
    }
  }
  return Format(L"error %d", static_cast<int>(code));
}

std::wstring SystemErrorCause(LONG code, const std::wstring& path) { return SystemErrorText(code) + L": " + path; }

PathOwnership OwnershipOf(const std::wstring& path) {
  PathOwnership o;
  struct stat st;
  // lstat does not follow a final symbolic link: a link to a folder is described itself, with
  // isFolder false. On failure present keeps its default.
  if (::lstat(NativePath(path).c_str(), &st) != 0) return o;
  o.present = true;
  o.isFolder = S_ISDIR(st.st_mode);
  o.owner = UserName(st.st_uid);
  o.group = GroupName(st.st_gid);
  o.mode = static_cast<unsigned>(st.st_mode & 07777);
  return o;
}

LONG CheckFolderAccess(const std::wstring& folder, bool write) {
  const int mode = R_OK | X_OK | (write ? W_OK : 0);
  // AT_EACCESS tests the effective ids; without it the real ids would count, which differ in a
  // set-uid process.
  if (::faccessat(AT_FDCWD, NativePath(folder).c_str(), mode, AT_EACCESS) == 0) return ERROR_SUCCESS;
  switch (errno) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    default: return static_cast<LONG>(errno);
  }
}

bool GroupMayWrite(const PathOwnership& folder, const std::wstring& group) {
  // Octal 030 is group write (020) plus search (010), and creating entries needs both: 0775
  // passes, 0765 leaves 020 and fails.
  return folder.present && folder.isFolder && folder.group == group && (folder.mode & 030) == 030;
}

std::wstring CurrentUserName() { return UserName(::geteuid()); }

}  // namespace platform
