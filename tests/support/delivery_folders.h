// Delivery folders in tests: the delivered-module marks of the Delivery key,
// and a folder nobody may write into.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "common/base/registry_keys.h"
#include "platform/registry.h"

namespace veska_test {

// The value names under the Delivery key (the delivered modules' ids).
inline std::set<std::wstring> DeliveryValues() {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kDeliveryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD chars = 64;
    if (RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(std::wstring(name, chars));
  }
  RegCloseKey(key);
  return names;
}

// A folder (made when missing) that cannot be written while the object
// lives: a read-only bind mount as root, whom permissions do not stop; mode
// 0555 otherwise.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (::geteuid() == 0) {
      mounted_ = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                 ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    } else {
      ::chmod(dir.c_str(), 0555);
    }
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    ::chmod(dir_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  // False when root could not mount it read-only.
  bool ok() const { return mounted_ || ::geteuid() != 0; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace veska_test
