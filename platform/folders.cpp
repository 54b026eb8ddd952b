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

// A folder of this user only: a real folder (not a link), owned by the
// effective user, with no access for group or others.
bool IsPrivate(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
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
  std::string folder = UnderTestRoot("run");
  if (folder.empty()) {
    const std::string xdg = Env("XDG_RUNTIME_DIR");
    folder = (!xdg.empty() && xdg[0] == '/') ? StripTrailingSlash(xdg) : "/tmp/veska-" + std::to_string(::geteuid());
  }
  MakeFolders(folder, 0700);
  return IsPrivate(folder) ? folder : std::string();
}

std::string MissingMachineDataFolder() {
  const std::string folder = FolderOf(MachineLockRoot());
  struct stat st;
  return (::stat(folder.c_str(), &st) != 0 && errno == ENOENT) ? folder : std::string();
}

std::string MachineLockRoot() {
  std::string t = UnderTestRoot("locks");
  if (!t.empty()) {
    MakeFolders(FolderOf(t), 0755);
    return t;
  }
  return MachineDataRoot() + "/veska/locks";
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
