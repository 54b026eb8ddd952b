/*
 * Creates a folder through CDeliveryFolder, and hands a file to a group by checking and changing
 * one open descriptor, with errno values turned into Windows codes.
 */
#include "platform/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/delivery_folder.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

// The temp-file helper's codes, but "something else has the name" as
// CreateDirectory reports it.
LONG CodeOf(int e) {
  if (e == 0) return ERROR_SUCCESS;
  if (e == EEXIST) return ERROR_ALREADY_EXISTS;
  return ErrnoCode(e);
}

bool HermeticRoot() {
  const char* root = std::getenv("VESKA_ROOT");
  return root && *root;
}

}  // namespace

LONG CreateOneFolder(const std::wstring& path) {
  CDeliveryFolder folder;
  return folder.Create(path);
}

LONG RestrictToAdminGroup(const std::wstring& path) {
  const std::string native = NativePath(path);
  // The type check, the new group and the mode all go through this descriptor, so a path renamed
  // meanwhile cannot redirect them; O_NOFOLLOW fails with ELOOP on a final link.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? ERROR_ACCESS_DENIED : CodeOf(errno);
  int e = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EACCES;
  } else {
    gid_t group = ::getegid();
    struct stat folder;
    if (!HermeticRoot() && ::stat(NativePath(FolderOf(path)).c_str(), &folder) == 0) group = folder.st_gid;
    // As an argument of fchown, -1 leaves the owner unchanged.
    const uid_t owner = ::geteuid() == 0 ? 0 : static_cast<uid_t>(-1);
    if ((owner != static_cast<uid_t>(-1) && st.st_uid != owner) || st.st_gid != group) {
      if (::fchown(fd, owner, group) != 0) e = errno;
    }
    // The mode comes last, so that write permission is not given to the old group.
    if (e == 0 && ::fchmod(fd, 0660) != 0) e = errno;
  }
  ::close(fd);
  return CodeOf(e);
}

}  // namespace platform
