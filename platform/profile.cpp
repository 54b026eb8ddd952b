// Get/WritePrivateProfileStringW on ini files: reads under a shared lock,
// changes as read-modify-write under an exclusive lock with an atomic rename.
// The lock files live in the machine lock folder (named after the ini file's
// real path), so folders that are copied to clients stay clean.
#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/locked_file.h"
#include "platform/strformat.h"

namespace platform {
namespace {

constexpr std::size_t kMaxIniBytes = 16u << 20;

// The file a path names, following symlinks (the link itself is kept).
std::string RealTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  // A file that does not exist yet: resolve its folder.
  std::string folder = FolderOf(path);
  std::size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (::realpath(folder.c_str(), resolved)) return std::string(resolved) + "/" + base;
  return path;
}

// How long a read or write waits for the ini file's lock before it fails
// (a read then gives the default, a write FALSE).
constexpr unsigned kIniLockTimeoutMs = 5000;

std::string LockNameFor(const std::string& target) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a: stable across programs
  for (unsigned char c : target) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[40];
  std::snprintf(name, sizeof name, "ini-%016llx.lock", static_cast<unsigned long long>(h));
  return name;
}

// error: 0, or the errno of a file that exists but cannot be read.
IniText Load(const std::string& path, bool* utf16, bool* exists, int* error = nullptr) {
  std::string bytes;
  int e = ReadSmallFile(path, &bytes, kMaxIniBytes);
  *exists = e == 0;
  *utf16 = false;
  if (error) *error = (e == ENOENT) ? 0 : e;
  if (e != 0) return IniText();
  return IniText(DecodeIniBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), utf16));
}

// Copies a list of zero-terminated names ending with an extra zero, as
// Windows does for a null section or key; truncated lists return size - 2.
DWORD CopyList(const std::vector<std::wstring>& names, wchar_t* buffer, DWORD size) {
  if (size == 0) return 0;
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  std::wstring all;
  for (const auto& n : names) {
    all += n;
    all.push_back(0);
  }
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    return static_cast<DWORD>(all.size());
  }
  std::copy(all.begin(), all.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

DWORD CopyString(std::wstring_view text, wchar_t* buffer, DWORD size) {
  if (size == 0) return 0;
  std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

std::wstring DefaultText(const wchar_t* defaultValue) {
  std::wstring_view d = defaultValue ? std::wstring_view(defaultValue) : std::wstring_view();
  while (!d.empty() && IniText::IsBlank(d.back())) d.remove_suffix(1);  // Windows trims the default's end
  return std::wstring(d);
}

}  // namespace

bool ReadProfileFileOnce(const std::wstring& fileName, IniText* out) {
  *out = IniText();
  if (fileName.empty()) return false;
  const int fd = ::open(ToUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok && bytes.size() < kMaxIniBytes) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxIniBytes - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return false;
  bool utf16 = false;
  *out = IniText(DecodeIniBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &utf16));
  return true;
}

std::wstring GetProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& defaultValue,
                              const std::wstring& fileName) {
  std::wstring fallback = DefaultText(defaultValue.c_str());
  if (fileName.empty()) return fallback;
  const std::string path = RealTarget(ToUtf8(fileName));
  FileLock lock = FileLock::InMachineLockFolder(LockNameFor(path), false, kIniLockTimeoutMs);
  if (!lock.Held()) return fallback;
  bool utf16, exists;
  IniText ini = Load(path, &utf16, &exists);
  std::wstring value;
  return ini.Get(section, key, &value) ? value : fallback;
}

}  // namespace platform

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* fileName) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  std::wstring fallback = platform::DefaultText(defaultValue);
  if (!fileName || !*fileName) return platform::CopyString(fallback, buffer, size);
  const std::string path = platform::RealTarget(platform::ToUtf8(fileName));
  platform::FileLock lock =
      platform::FileLock::InMachineLockFolder(platform::LockNameFor(path), false, platform::kIniLockTimeoutMs);
  if (!lock.Held()) {
    if (!section || !key) return platform::CopyList({}, buffer, size);
    return platform::CopyString(fallback, buffer, size);
  }
  bool utf16, exists;
  platform::IniText ini = platform::Load(path, &utf16, &exists);
  if (!section) return platform::CopyList(ini.SectionNames(), buffer, size);
  if (!key) return platform::CopyList(ini.KeyNames(section), buffer, size);
  std::wstring value;
  if (ini.Get(section, key, &value)) return platform::CopyString(value, buffer, size);
  return platform::CopyString(fallback, buffer, size);
}

namespace platform {
namespace {

// Leaves errno at the cause of a failed write when the function returns,
// whatever the lock's release does to it afterwards (GetLastError reads it).
class ErrnoOnExit {
 public:
  ~ErrnoOnExit() {
    if (error_) errno = error_;
  }
  BOOL Fail(int error) {
    error_ = error ? error : EIO;
    return FALSE;
  }

 private:
  int error_ = 0;
};

}  // namespace
}  // namespace platform

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
  platform::ErrnoOnExit cause;  // declared first: it sets errno after the lock is gone
  if (!fileName || !*fileName) return cause.Fail(EINVAL);
  if (!section) return key || value ? cause.Fail(EINVAL) : TRUE;  // all null: nothing is cached, nothing to flush
  const std::string path = platform::RealTarget(platform::ToUtf8(fileName));
  platform::FileLock lock =
      platform::FileLock::InMachineLockFolder(platform::LockNameFor(path), true, platform::kIniLockTimeoutMs);
  if (!lock.Held()) return cause.Fail(lock.Error());
  bool utf16, exists;
  int error = 0;
  platform::IniText ini = platform::Load(path, &utf16, &exists, &error);
  if (error) return cause.Fail(error);  // never replace a file that could not be read
  bool changed;
  if (!key) {
    changed = ini.DeleteSection(section);
  } else if (!value) {
    changed = ini.DeleteKey(section, key);
  } else {
    if (!ini.Set(section, key, value)) return cause.Fail(EINVAL);
    changed = true;
  }
  if (!changed) return TRUE;
  mode_t mode = 0644;
  struct stat st;
  if (exists && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string bytes = platform::EncodeIniText(ini.Text(), utf16);
  const int written = platform::ReplaceFile(path, bytes, mode);
  return written == 0 ? TRUE : cause.Fail(written);
}
