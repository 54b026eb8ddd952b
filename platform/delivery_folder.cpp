/*
 * Runs each folder operation as a system call relative to a held descriptor, so it acts on the
 * folder that was opened even if its path leads elsewhere later. Open, Create and OpenFolder set
 * m_fd together with a path from which PathOf builds entry paths; the entry methods first need an
 * open folder and a name that EntryName accepts. Create and CreateFolder share MakeFolderAt, which
 * takes its mode from FolderModeBelow, while FilesBelow hands the recursion to WalkFiles. System
 * errors are turned into Windows codes while errno still belongs to the failing call.
 */
#include "platform/delivery_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/durable.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// WalkFiles keeps a descriptor open for each level it is in, so this bounds open descriptors as
// well as stack.
constexpr int kMaxDepth = 64;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

CEntryStat EntryStatOf(const struct stat& st) {
  CEntryStat out;
  // A link reaches kOther only when the stat was taken without following it. kMissing is not
  // produced here: it is the default of a CEntryStat that nobody filled.
  out.kind = S_ISREG(st.st_mode) ? CEntryStat::kFile : S_ISDIR(st.st_mode) ? CEntryStat::kFolder : CEntryStat::kOther;
  out.mode = st.st_mode & 07777;
  out.ours = st.st_uid == ::geteuid();
  out.links = st.st_nlink;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // One number makes times comparable in a single step: 5 s and 20 ns become 5000000020. The cast
  // comes before the multiplication so that the product is computed in 64 bits.
  out.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  out.inode = st.st_ino;
  out.device = st.st_dev;
  return out;
}

namespace {

// The names in the folder open as dirFd, without "." and "..".
std::vector<std::string> NamesIn(int dirFd) {
  std::vector<std::string> names;
  // Opened anew instead of duplicated: a duplicate shares its read position with dirFd, so a
  // second listing would start where the first ended. closedir also closes its descriptor, and
  // dirFd belongs to the caller.
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!dir) {
    // fdopendir takes over the descriptor only when it succeeds.
    if (listFd >= 0) ::close(listFd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(dir);
  return names;
}

// Keys grow with the prefix: file "b" in sub-folder "a" is stored as "a/b". Entries that vanish or
// cannot be opened, and levels beyond kMaxDepth, are left out without an error.
void WalkFiles(int dirFd, const std::string& prefix, int depth, std::map<std::wstring, CEntryStat>* out) {
  if (depth > kMaxDepth) return;
  for (const std::string& name : NamesIn(dirFd)) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      (*out)[FromUtf8(prefix + name)] = EntryStatOf(st);
    } else if (S_ISDIR(st.st_mode)) {
      // The name may have become a link since fstatat, so the open refuses links again; the entry
      // is then skipped.
      CFd sub(::openat(dirFd, name.c_str(), kFolderFlags));
      if (sub.ok()) WalkFiles(sub.get(), prefix + name + "/", depth + 1, out);
    }
  }
}

// The path without trailing '/' (which would make the last name follow a link).
std::string FolderPath(const std::wstring& path) {
  // The size test below keeps the root: "/srv/in//" becomes "/srv/in", but "//" stops at "/".
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

// A link refused by kFolderFlags can show up as ELOOP or ENOTDIR, so both get one code. Create
// depends on the split between this code and the one for a missing path.
LONG OpenCode(int e) {
  if (e == ELOOP || e == ENOTDIR) return ERROR_DIRECTORY;
  if (e == ENOENT) return ERROR_PATH_NOT_FOUND;
  return ErrnoCode(e);
}

// Makes name in parentFd with the folder rule and opens it.
LONG MakeFolderAt(int parentFd, const std::string& name, int* fd, bool* created) {
  const unsigned rule = FolderModeBelow(parentFd);
  // Private until it has its mode; under a default ACL the ACL narrows 0755.
  *created = ::mkdirat(parentFd, name.c_str(), rule == ~0u ? 0755 : 0700) == 0;
  // EEXIST is not yet a failure: the open that follows decides whether the existing name is a
  // folder itself.
  if (!*created && errno != EEXIST) return ErrnoCode(errno);
  *fd = ::openat(parentFd, name.c_str(), kFolderFlags);
  if (*fd < 0) return *created ? ErrnoCode(errno) : ERROR_ALREADY_EXISTS;
  // mkdirat's mode is cut by the umask, fchmod's is not, hence the second step. A folder that was
  // there before keeps its mode.
  if (*created && rule != ~0u && ::fchmod(*fd, static_cast<mode_t>(rule)) != 0 && errno != EPERM &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    // A file system that takes no modes (the server decides) is no failure.
    const LONG code = ErrnoCode(errno);
    ::close(*fd);
    *fd = -1;
    // The code was taken before close could overwrite errno, and *fd is back at -1 because
    // CreateFolder closes any descriptor it is handed.
    return code;
  }
  return ERROR_SUCCESS;
}

}  // namespace

unsigned FolderModeBelow(int parentFd) {
  // With size 0 the call only reports the attribute's length, so a positive result means a default
  // ACL exists. An error, such as no such attribute, falls through to the plain mode.
  if (::fgetxattr(parentFd, "system.posix_acl_default", nullptr, 0) > 0) return ~0u;
  struct stat st;
  const bool setgid = ::fstat(parentFd, &st) == 0 && (st.st_mode & S_ISGID);
  // Under a setgid parent this gives 02755, otherwise 0755, which is also the result when fstat
  // fails.
  return 0755u | (setgid ? static_cast<unsigned>(S_ISGID) : 0u);
}

CDeliveryFolder::~CDeliveryFolder() { Close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps a single
// owner.
CDeliveryFolder::CDeliveryFolder(CDeliveryFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

CDeliveryFolder& CDeliveryFolder::operator=(CDeliveryFolder&& other) noexcept {
  // Without this test a self-assignment would close the very descriptor it is about to keep.
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
  }
  return *this;
}

void CDeliveryFolder::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

bool CDeliveryFolder::EntryName(const std::wstring& name, std::string* out) {
  // ".." or a '/' would let a call relative to the descriptor reach outside the folder. On refusal
  // *out is left untouched.
  if (name.empty() || name == L"." || name == L".." || name.find(L'/') != std::wstring::npos) return false;
  *out = NativePath(name);
  return true;
}

LONG CDeliveryFolder::Open(const std::wstring& path) {
  // Closing first means that a failed Open leaves the object closed and not still on its former
  // folder.
  Close();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  const int fd = ::open(FolderPath(path).c_str(), kFolderFlags);
  if (fd < 0) return OpenCode(errno);
  m_fd = fd;
  m_path = path;
  return ERROR_SUCCESS;
}

LONG CDeliveryFolder::Create(const std::wstring& path, bool* created) {
  if (created) *created = false;
  const LONG opened = Open(path);
  // Success and errors such as a denied access end here. ERROR_DIRECTORY goes on only so that a
  // parent that cannot be opened is reported first.
  if (opened != ERROR_PATH_NOT_FOUND && opened != ERROR_DIRECTORY) return opened;
  const std::string native = FolderPath(path);
  const std::size_t slash = native.rfind('/');
  // "/srv/in" splits into "/srv" and "in", "/in" into "/" and "in", and a bare "in" gets "." as
  // its parent.
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  // No O_NOFOLLOW here: the parent may be reached through a link, only the last name must be a
  // folder itself.
  CFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.ok()) return ErrnoCode(errno);
  if (opened == ERROR_DIRECTORY) return ERROR_ALREADY_EXISTS;  // something else has the name
  bool made = false;
  int fd = -1;
  // If someone else makes the folder after the Open above, it is opened all the same and made
  // stays false.
  if (const LONG code = MakeFolderAt(parentFd.get(), name, &fd, &made)) return code;
  m_fd = fd;
  m_path = path;
  if (created) *created = made;
  return ERROR_SUCCESS;
}

std::wstring CDeliveryFolder::PathOf(const std::wstring& name) const { return JoinPath(m_path, name); }

CEntryStat CDeliveryFolder::Self() const {
  struct stat st;
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return {};
  return EntryStatOf(st);
}

CEntryStat CDeliveryFolder::Stat(const std::wstring& name) const {
  std::string entry;
  struct stat st;
  // The order matters: EntryName fills entry before fstatat uses it. Any failure, not just an
  // absent entry, comes back as kMissing.
  if (m_fd < 0 || !EntryName(name, &entry) || ::fstatat(m_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return EntryStatOf(st);
}

std::vector<std::wstring> CDeliveryFolder::List() const {
  std::vector<std::wstring> names;
  if (m_fd < 0) return names;
  for (const std::string& n : NamesIn(m_fd)) names.push_back(FromUtf8(n));
  return names;
}

LONG CDeliveryFolder::OpenFolder(const std::wstring& name, CDeliveryFolder* out) const {
  std::string entry;
  if (!out || m_fd < 0 || !EntryName(name, &entry)) return ERROR_PATH_NOT_FOUND;
  // out must be another object than this one, since m_fd is still needed for the openat below.
  out->Close();
  const int fd = ::openat(m_fd, entry.c_str(), kFolderFlags);
  if (fd < 0) return OpenCode(errno);
  out->m_fd = fd;
  out->m_path = PathOf(name);
  return ERROR_SUCCESS;
}

LONG CDeliveryFolder::CreateFolder(const std::wstring& name) const {
  std::string entry;
  if (m_fd < 0 || !EntryName(name, &entry)) return ERROR_PATH_NOT_FOUND;
  bool made = false;
  int fd = -1;
  const LONG code = MakeFolderAt(m_fd, entry, &fd, &made);
  // The descriptor served only to set the mode and to check that an existing name is a folder.
  if (fd >= 0) ::close(fd);
  return code;
}

LONG CDeliveryFolder::CreateFolderWithMode(const std::wstring& name, unsigned mode) const {
  std::string entry;
  if (m_fd < 0 || !EntryName(name, &entry)) return ERROR_PATH_NOT_FOUND;
  if (::mkdirat(m_fd, entry.c_str(), static_cast<mode_t>(mode)) == 0) return ERROR_SUCCESS;
  if (errno != EEXIST) return ErrnoCode(errno);
  struct stat st;
  // A link to a folder counts as something else having the name, because the link itself is looked
  // at.
  return ::fstatat(m_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) ? ERROR_SUCCESS
                                                                                              : ERROR_ALREADY_EXISTS;
}

EFolderRead CDeliveryFolder::ReadFile(const std::wstring& name, std::uint64_t maxBytes, std::string* out) const {
  std::string entry;
  if (!out) return EFolderRead::kFailed;
  out->clear();
  if (m_fd < 0 || !EntryName(name, &entry)) return EFolderRead::kFailed;
  CFd fd(::openat(m_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok()) {
    // Missing when the open found no entry, whatever the name holds a
    // moment later (a table renamed into place meanwhile is read next time).
    if (errno == ENOENT || ::fstatat(m_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EFolderRead::kMissing;
    // The name exists but did not open: a regular file failed for another reason, such as missing
    // permission, while a link was refused by O_NOFOLLOW.
    return S_ISREG(st.st_mode) ? EFolderRead::kFailed : EFolderRead::kNotRegular;
  }
  // Type and size are asked of the descriptor, so they describe the file that will be read
  // whatever the name holds by now.
  if (::fstat(fd.get(), &st) != 0) return EFolderRead::kFailed;
  if (!S_ISREG(st.st_mode)) return EFolderRead::kNotRegular;
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return EFolderRead::kTooLarge;
  out->reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out->clear();
      return EFolderRead::kFailed;
    }
    if (n == 0) break;
    // Tested before appending, so out never exceeds maxBytes. With a limit of 100000, a second
    // full block would make 131072 and is refused.
    if (out->size() + static_cast<std::uint64_t>(n) > maxBytes) {
      out->clear();
      return EFolderRead::kTooLarge;  // grew while it was read
    }
    out->append(buffer, static_cast<std::size_t>(n));
  }
  return EFolderRead::kRead;
}

bool CDeliveryFolder::FilesBelow(const std::wstring& name, std::map<std::wstring, CEntryStat>* out) const {
  if (!out) return false;
  out->clear();
  CDeliveryFolder sub;
  if (OpenFolder(name, &sub) != ERROR_SUCCESS) return false;
  // The empty prefix makes the keys relative to the sub-folder, without name in them.
  WalkFiles(sub.m_fd, "", 0, out);
  return true;
}

LONG CDeliveryFolder::RemoveFile(const std::wstring& name) const {
  std::string entry;
  if (m_fd < 0 || !EntryName(name, &entry)) return ERROR_FILE_NOT_FOUND;
  // Flag 0 makes unlinkat refuse folders; those go through RemoveFolder.
  if (::unlinkat(m_fd, entry.c_str(), 0) == 0) return ERROR_SUCCESS;
  return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoCode(errno);
}

LONG CDeliveryFolder::RemoveFolder(const std::wstring& name) const {
  std::string entry;
  if (m_fd < 0 || !EntryName(name, &entry)) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::fstatat(m_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return ERROR_FILE_NOT_FOUND;
  // Only this folder's contents: opened without following a link, so a
  // link put under the name meanwhile is never gone through.
  RemoveTreeAt(m_fd, entry);
  // Success is judged by looking again: if anything still has the name, the removal counts as
  // incomplete.
  return ::fstatat(m_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LONG CDeliveryFolder::FlushEntries() const {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  // SyncFolder's result is used as an errno value, with 0 for success.
  const int e = SyncFolder(m_fd);
  return e == 0 ? ERROR_SUCCESS : ErrnoCode(e);
}

LONG CDeliveryFolder::FlushFileSystem() const {
  if (m_fd < 0) return ERROR_INVALID_HANDLE;
  const int e = SyncFileSystem(m_fd);
  return e == 0 ? ERROR_SUCCESS : ErrnoCode(e);
}

}  // namespace platform
