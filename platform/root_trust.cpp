/*
 * Reads the machine hive through a descriptor that must first pass an owner and mode test, so the
 * file tested is the file read even if its path is renamed meanwhile. The two string readers
 * choose the test by the effective user and share one checked read. ModifyHive uses the root-only
 * variant before root writes the hive. Failures of the string readers come back as an empty
 * string.
 */
#include "platform/root_trust.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/reg_hive.h"
#include "platform/registry.h"

namespace platform {
namespace {

constexpr std::size_t kMaxHiveBytes = 64u << 20;

// Mode 0644 owned by root passes; 0664 fails for its group write bit.
bool OnlyRootMayChange(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Looser than the test above: any owner and group writing are accepted, so 0664 passes and 0666
// fails.
bool OthersMayNotWrite(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && (st.st_mode & S_IWOTH) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// The machine hive, read on a descriptor that passed check (empty when
// there is no hive file); ERROR_ACCESS_DENIED when it fails the check or
// cannot be read.
LONG ReadCheckedMachineHive(RegHive* out, bool (*check)(int)) {
  *out = RegHive();
  // A symbolic link makes the open fail. O_NONBLOCK matters when the path is a FIFO: the open
  // would otherwise wait for a writer before check could refuse it.
  const int fd = ::open(HivePath(HKEY_LOCAL_MACHINE).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  std::string bytes;
  LONG result = check(fd) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  // A failed check skips the loop, so no byte is read from a refused file.
  while (result == ERROR_SUCCESS && bytes.size() < kMaxHiveBytes) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ERROR_ACCESS_DENIED;
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (result != ERROR_SUCCESS) return result;
  *out = ParseRegHive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), L"HKEY_LOCAL_MACHINE");
  return ERROR_SUCCESS;
}

// A string value of the machine hive, read on a descriptor that passed check.
std::wstring ReadCheckedHiveString(const std::wstring& key, const std::wstring& name, bool (*check)(int)) {
  RegHive hive;
  if (ReadCheckedMachineHive(&hive, check) != ERROR_SUCCESS) return {};
  const RegHiveKey* found = hive.Find(key);
  const RegHiveValue* value = found ? found->FindValue(name) : nullptr;
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
  return Utf16LeText(value->data.data(), value->data.size());
}

}  // namespace

bool RunsAsRoot() { return ::geteuid() == 0; }

bool MayTrustDescriptor(int fd) { return !RunsAsRoot() || OnlyRootMayChange(fd); }

LONG ReadRootOnlyMachineHive(RegHive* out) { return ReadCheckedMachineHive(out, OnlyRootMayChange); }

std::wstring ReadTrustedMachineString(const std::wstring& key, const std::wstring& name) {
  if (!RunsAsRoot()) {
    std::wstring text;
    return RegReadString(HKEY_LOCAL_MACHINE, key, name, &text) == ERROR_SUCCESS ? text : std::wstring();
  }
  // As root: the hive checked and read on one descriptor.
  return ReadCheckedHiveString(key, name, OnlyRootMayChange);
}

std::wstring ReadAdminMachineString(const std::wstring& key, const std::wstring& name) {
  if (RunsAsRoot()) return ReadCheckedHiveString(key, name, OnlyRootMayChange);
  const std::string hive = HivePath(HKEY_LOCAL_MACHINE);
  const std::size_t slash = hive.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : hive.substr(0, slash + 1);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return {};
  // Whoever may write the folder can rename another file over the hive, whatever the hive's own
  // mode, so the folder is tested as well.
  const bool folderSafe = OthersMayNotWrite(dirFd);
  ::close(dirFd);
  if (!folderSafe) return {};
  return ReadCheckedHiveString(key, name, OthersMayNotWrite);
}

}  // namespace platform
