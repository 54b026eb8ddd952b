// Special folders and the roots below which the programs keep their files.
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/locked_file.h"
#include "platform/strformat.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : std::string();
}

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// $VESKA_ROOT/<sub>, or empty when VESKA_ROOT is not set.
std::string UnderTestRoot(const char* sub) {
  std::string root = Env("VESKA_ROOT");
  if (root.empty()) return {};
  return StripTrailingSlash(root) + "/" + sub;
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return StripTrailingSlash(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return StripTrailingSlash(found->pw_dir);
  return "/";
}

// An absolute XDG variable, else the fallback below the home folder.
std::string XdgDir(const char* var, const char* homeRelative) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return StripTrailingSlash(v);
  return HomeDir() + "/" + homeRelative;
}

bool MakeFolders(const std::string& path, mode_t mode) { return MakeFolderPath(path, mode) == 0; }

// A folder shared by every user for lock files: sticky and world-writable,
// like /tmp, so each user can create lock files but not remove others'.
bool EnsureSharedFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (::mkdir(path.c_str(), 01777) != 0 && errno != EEXIST) return false;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid == ::geteuid()) ::chmod(path.c_str(), 01777);  // not narrowed by the umask
  return true;
}

// A private folder of this user: refused when another user owns it.
bool EnsurePrivateFolder(const std::string& path) {
  if (!MakeFolders(path, 0700)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid();
}

std::string UserDataRoot() {
  std::string t = UnderTestRoot("user/data");
  return t.empty() ? XdgDir("XDG_DATA_HOME", ".local/share") : t;
}

std::string MachineDataRoot() {
  std::string t = UnderTestRoot("machine");
  return t.empty() ? std::string("/var/lib") : t;
}

}  // namespace

std::string UserConfigRoot() {
  std::string t = UnderTestRoot("user/config");
  return t.empty() ? XdgDir("XDG_CONFIG_HOME", ".config") : t;
}

std::string RuntimeRoot() {
  std::string t = UnderTestRoot("run");
  if (!t.empty()) {
    MakeFolders(t, 0700);
    return t;
  }
  std::string xdg = Env("XDG_RUNTIME_DIR");
  if (!xdg.empty() && xdg[0] == '/') return StripTrailingSlash(xdg);
  std::string fallback = "/tmp/veska-" + std::to_string(::getuid());
  EnsurePrivateFolder(fallback);
  return fallback;
}

std::string MachineLockRoot() {
  std::string t = UnderTestRoot("locks");
  if (!t.empty()) {
    MakeFolders(t, 0755);
    return t;
  }
  const std::string preferred = "/run/lock/veska";
  if (EnsureSharedFolder(preferred) && ::access(preferred.c_str(), W_OK | X_OK) == 0) return preferred;
  const std::string fallback = "/tmp/veska-locks";
  EnsureSharedFolder(fallback);
  return fallback;
}

}  // namespace platform

BOOL SHGetSpecialFolderPathW(std::wstring* path, int csidl, BOOL create) {
  if (!path) return FALSE;
  std::string folder;
  switch (csidl) {
    case CSIDL_LOCAL_APPDATA: folder = platform::UserDataRoot(); break;
    case CSIDL_COMMON_APPDATA: folder = platform::MachineDataRoot(); break;
    default: return FALSE;
  }
  // Both folders always exist on Windows; here the root is made on first use
  // (a fresh account or a fresh VESKA_ROOT) whatever create says.
  (void)create;
  if (!platform::MakeFolders(folder, 0755)) return FALSE;
  *path = platform::FromUtf8(folder);
  return TRUE;
}
