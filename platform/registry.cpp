// The registry calls on hive files. Each call reads the hive under a shared
// lock (a parsed copy is reused while the file is unchanged); each change is
// a read-modify-write of the whole hive under an exclusive lock, written to a
// temp file and renamed over the old one.
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <time.h>

#include "platform/folders.h"
#include "platform/locked_file.h"
#include "platform/reg_hive.h"
#include "platform/root_trust.h"
#include "platform/strformat.h"

// An open key: which hive and the key's path below the root, in stored case.
struct RegKey {
  // A HiveId value: it picks the branch in Info and the slot in g_cache.
  int hive;
  std::wstring path;
  // Marks the two static root objects: RegCloseKey must not free them, and CheckAlive passes them
  // without a lookup.
  bool isRoot;
  // The rights named at open, kept as given; Allows compares them with what a call needs.
  REGSAM access;
};

namespace {

constexpr LONG kErrorInvalidHandle = 6;
constexpr LONG kErrorDiskFull = 112;
constexpr LONG kErrorRegistryIo = 1016;
// 64u << 20 is 67,108,864 bytes (64 MiB), the limit handed to ReadSmallFile.
constexpr std::size_t kMaxHiveBytes = 64u << 20;

// The values double as indexes into g_cache, so they must stay 0 and 1.
enum HiveId { kUserHive = 0, kMachineHive = 1 };

RegKey g_userRoot{kUserHive, L"", true, KEY_ALL_ACCESS};
RegKey g_machineRoot{kMachineHive, L"", true, KEY_ALL_ACCESS};

struct HiveInfo {
  const wchar_t* rootName;
  std::string folder;
  std::string file;
  std::string lock;
  mode_t mode;
  mode_t folderMode;
};

// Works the paths out anew on each call, so a changed configuration folder takes effect at once;
// SameFile compares the path too, so a cached hive of the old folder is not reused.
HiveInfo Info(int hive) {
  HiveInfo info;
  if (hive == kUserHive) {
    info.rootName = L"HKEY_CURRENT_USER";
    info.folder = platform::UserConfigRoot() + "/veska";
    info.file = info.folder + "/HKCU.reg";
    info.mode = 0600;
    info.folderMode = 0700;
  } else {
    info.rootName = L"HKEY_LOCAL_MACHINE";
    std::wstring machine;
    SHGetSpecialFolderPathW(&machine, CSIDL_COMMON_APPDATA, FALSE);
    info.folder = platform::ToUtf8(machine) + "/veska";
    info.file = info.folder + "/HKLM.reg";
    info.mode = 0644;
    info.folderMode = 0755;
  }
  // The lock is a file of its own because ReplaceFile renames a new file over the hive: a lock on
  // the hive itself would stay with the old inode and no longer hold off the next writer.
  info.lock = info.file + ".lock";
  return info;
}

// Folds errno into three failures callers can tell apart: no permission (a read-only file system
// counts as that), no space or quota, and everything else as a registry I/O error.
LONG ErrnoToError(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    default: return kErrorRegistryIo;
  }
}

// The last parsed copy of each hive, reused while the file's identity holds.
struct CachedHive {
  std::string file;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {};
  std::shared_ptr<const platform::RegHive> hive;
};
// Guards the slots of g_cache, not the hives they point to: those are const and shared, so a
// reader goes on using its copy after the mutex is released or the slot is refilled.
std::mutex g_cacheMutex;
CachedHive g_cache[2];

// An empty slot has a null hive and never matches. Otherwise path, device, inode, size and the
// time stamp down to nanoseconds must all agree; a file renamed into place normally differs in its
// inode already.
bool SameFile(const CachedHive& c, const std::string& file, const struct stat& st) {
  return c.hive && c.file == file && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Loads the hive; the caller holds its lock (or could not take one).
std::shared_ptr<const platform::RegHive> Load(int hive, const HiveInfo& info, LONG* error) {
  *error = ERROR_SUCCESS;
  // Taken before the read, so the stamp stored with the parsed copy can't be newer than the bytes
  // it describes.
  struct stat st;
  if (::stat(info.file.c_str(), &st) != 0) {
    // A missing file or folder is an empty hive and no error; this is how the first write in
    // ModifyHive starts from nothing. Other stat failures also return an empty hive, but with
    // *error set, so callers must look at error first.
    if (errno != ENOENT && errno != ENOTDIR) *error = ErrnoToError(errno);
    return std::make_shared<const platform::RegHive>();
  }
  {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    if (SameFile(g_cache[hive], info.file, st)) return g_cache[hive].hive;
  }
  std::string bytes;
  int e = platform::ReadSmallFile(info.file, &bytes, kMaxHiveBytes);
  if (e != 0) {
    *error = ErrnoToError(e);
    return std::make_shared<const platform::RegHive>();
  }
  // Parsing runs outside g_cacheMutex, so a large hive doesn't hold up readers of the other one.
  // Two threads may parse the same file at once; the later one simply refills the slot.
  auto parsed = std::make_shared<const platform::RegHive>(platform::ParseRegHive(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), info.rootName));
  // Only a settled file is remembered: one whose time stamp is a few seconds
  // old, so that any later change (an edit in place, or a new file that
  // reuses the inode) is sure to carry a different time stamp, even where
  // the file system's clock is coarse.
  struct stat after;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The second stat shows that the file did not change while it was read. With a stamp of second
  // 100, a read at second 102 is not remembered (102 < 102 fails) and one at 103 is. Until then
  // each call parses again, which costs time but not correctness.
  if (::stat(info.file.c_str(), &after) == 0 && after.st_ino == st.st_ino && after.st_size == st.st_size &&
      after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
      st.st_mtim.tv_sec + 2 < now.tv_sec) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache[hive] = CachedHive{info.file, st.st_dev, st.st_ino, st.st_size, st.st_mtim, parsed};
  }
  return parsed;
}

// A consistent snapshot of the hive for reading.
std::shared_ptr<const platform::RegHive> ReadHive(int hive, LONG* error) {
  HiveInfo info = Info(hive);
  // Readers never see a half-written file (writes are renames), so a lock
  // that cannot be taken (read-only folder) does not stop a read.
  platform::FileLock lock(info.lock, false, info.mode);
  return Load(hive, info, error);
}

// Read-modify-write under the exclusive lock. change returns an error code
// and sets changed when the hive must be written back.
LONG ModifyHive(int hive, const std::function<LONG(platform::RegHive&, bool*)>& change) {
  HiveInfo info = Info(hive);
  // The folder has to exist before the lock is taken, since the lock file lies in it.
  if (int e = platform::MakeFolderPath(info.folder, info.folderMode)) return ErrnoToError(e);
  // Held from before the read until after the rename. Taken any later, two writers could start
  // from the same old contents and the second would drop the first one's change.
  platform::FileLock lock(info.lock, true, info.mode);
  // Unlike a read, a write without its lock is refused.
  if (!lock.Held()) return ErrnoToError(lock.Error());
  platform::RegHive copy;
  // This branch goes round Load and its cache, because a cached copy was found by path and not
  // read from the checked descriptor.
  if (hive == kMachineHive && platform::RunsAsRoot()) {
    // Root writes only a hive that is root's alone, with what it read from
    // the file it checked (platform/root_trust.h).
    if (LONG denied = platform::ReadRootOnlyMachineHive(&copy)) return denied;
  } else {
    LONG error = ERROR_SUCCESS;
    auto current = Load(hive, info, &error);
    if (error != ERROR_SUCCESS) return error;
    // The loaded hive may be the one in the cache that other threads are reading, so change works
    // on a private copy. If it fails halfway, neither the cache nor the file has seen anything.
    copy = *current;
  }
  bool changed = false;
  LONG result = change(copy, &changed);
  // Leaving without a write keeps the file's time stamp, so cached copies in this and other
  // processes stay good.
  if (result != ERROR_SUCCESS || !changed) return result;
  std::string text = platform::SerializeRegHive(copy, info.rootName);
  // The cache is not updated here: the next Load sees another file identity and parses the new
  // file.
  if (int e = platform::ReplaceFile(info.file, text, info.mode)) return ErrnoToError(e);
  return ERROR_SUCCESS;
}

// Joins base and a relative key name; false when the name is not valid.
bool Resolve(const std::wstring& base, const wchar_t* subKey, std::wstring* full) {
  // A null subKey stands for base itself. Base Software with subKey Veska\UI gives
  // Software\Veska\UI; with the empty path of a root no leading backslash is added.
  std::vector<std::wstring> parts;
  if (subKey && !platform::SplitKeyPath(subKey, &parts)) return false;
  *full = base;
  for (const auto& p : parts) {
    if (!full->empty()) *full += L'\\';
    *full += p;
  }
  return platform::SplitKeyPath(*full, &parts);  // depth limit of the whole path
}

// ERROR_KEY_DELETED when the handle's key has gone since it was opened.
LONG CheckAlive(const platform::RegHive& h, HKEY key) {
  // Callers rely on this check when they use Find(key->path) without a null test, so it must come
  // first and on the same hive object. The test is by path alone: a key deleted and made again
  // under the same path is alive again for old handles.
  return (key->isRoot || h.Find(key->path)) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The key below root in one read of its hive (held in *hive while the key
// is used); ERROR_FILE_NOT_FOUND when there is no such key.
LONG FindKey(HKEY root, const std::wstring& key, std::shared_ptr<const platform::RegHive>* hive,
             const platform::RegHiveKey** out) {
  LONG error;
  *hive = ReadHive(root->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(**hive, root)) return e;
  std::wstring full;
  // A name that is not valid can't be stored, so a reader reports it as not found, where the calls
  // that create keys answer ERROR_INVALID_PARAMETER.
  if (!Resolve(root->path, key.c_str(), &full)) return ERROR_FILE_NOT_FOUND;
  *out = (*hive)->Find(full);
  return *out ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The caller owns the new handle and gives it back through RegCloseKey.
HKEY NewHandle(int hive, const std::wstring& path, REGSAM sam) {
  return new RegKey{hive, path, false, sam};
}

// All the needed bits must be present. KEY_READ (0x20019) contains KEY_ENUMERATE_SUB_KEYS (0x8)
// but not KEY_SET_VALUE (0x2), so a handle opened for reading can't set values.
bool Allows(HKEY key, REGSAM needed) { return (key->access & needed) == needed; }

// Copies value data into a caller's buffer with the Win32 size rules.
LONG CopyData(const std::vector<BYTE>& src, BYTE* data, DWORD* dataSize) {
  // A null data pointer asks for the size only. For a value of 10 bytes and a buffer of 4, nothing
  // is copied, *dataSize becomes 10 and the result is ERROR_MORE_DATA. When data is given,
  // dataSize must be too; the callers check that.
  DWORD size = static_cast<DWORD>(src.size());
  if (data) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(data, src.data(), size);
  }
  if (dataSize) *dataSize = size;
  return ERROR_SUCCESS;
}

// A null name means the key's default value, which goes by the empty name.
std::wstring ValueName(const wchar_t* name) { return name ? std::wstring(name) : std::wstring(); }

}  // namespace

const HKEY HKEY_CURRENT_USER = &g_userRoot;
const HKEY HKEY_LOCAL_MACHINE = &g_machineRoot;

// The handle keeps only the hive number, the path and the rights, not the hive it was found in.
// Each later call therefore reads the hive afresh, sees changes made since, and can return
// ERROR_KEY_DELETED. sam is not tested against the file's permissions here.
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD options, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!root) return kErrorInvalidHandle;
  LONG error;
  auto hive = ReadHive(root->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(*hive, root)) return e;
  std::wstring full;
  if (!Resolve(root->path, subKey, &full)) return ERROR_FILE_NOT_FOUND;
  const platform::RegHiveKey* key = hive->Find(full);
  if (!key) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(root->hive, key->path, sam);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!root) return kErrorInvalidHandle;
  std::wstring full;
  if (!Resolve(root->path, subKey, &full)) return ERROR_INVALID_PARAMETER;
  {
    // An existing key is found under the shared lock first, so opening one needs no write access
    // and doesn't queue behind the exclusive lock path.
    LONG error;
    auto hive = ReadHive(root->hive, &error);
    if (error) return error;
    if (LONG e = CheckAlive(*hive, root)) return e;
    if (const platform::RegHiveKey* key = hive->Find(full)) {
      *result = NewHandle(root->hive, key->path, sam);
      return ERROR_SUCCESS;
    }
  }
  std::wstring stored;
  // The exclusive lock is taken only now, so another process may have made the key or deleted root
  // since the read above. Both are tested again; if the key is there by now, changed stays false
  // and nothing is written.
  LONG r = ModifyHive(root->hive, [&](platform::RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, root)) return e;
    *changed = h.Find(full) == nullptr;
    stored = h.Create(full).path;
    return ERROR_SUCCESS;
  });
  // The handle is made only after the write succeeded, so a failed create leaves *result null.
  if (r == ERROR_SUCCESS) *result = NewHandle(root->hive, stored, sam);
  return r;
}

LONG RegCloseKey(HKEY key) {
  if (!key) return kErrorInvalidHandle;
  // Closing a root succeeds and does nothing, since the roots are static objects. Any other handle
  // is freed and must not be used or closed again.
  if (!key->isRoot) delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (!key) return kErrorInvalidHandle;
  // CopyData reads *dataSize whenever data is set, so the pair is tested here.
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  if (!Allows(key, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  LONG error;
  auto hive = ReadHive(key->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(*hive, key)) return e;
  const platform::RegHiveValue* v = hive->Find(key->path)->FindValue(ValueName(valueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Set before the copy, so the caller learns the type even when the buffer is too small.
  if (type) *type = v->type;
  return CopyData(v->data, data, dataSize);
}

LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!key) return kErrorInvalidHandle;
  // Null data with a size of 0 is allowed and stores an empty value.
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  std::wstring name = ValueName(valueName);
  if (!platform::IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
  if (!Allows(key, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<BYTE> bytes(data, data + dataSize);
  // ModifyHive runs the change at most once and before it returns, so capturing locals by
  // reference and moving bytes out are both sound.
  return ModifyHive(key->hive, [&](platform::RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, key)) return e;
    h.Find(key->path)->SetValue(name, type, std::move(bytes));
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, const wchar_t* valueName) {
  if (!key) return kErrorInvalidHandle;
  if (!Allows(key, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::wstring name = ValueName(valueName);
  return ModifyHive(key->hive, [&](platform::RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, key)) return e;
    *changed = h.Find(key->path)->DeleteValue(name);
    // The error for a missing value also makes ModifyHive return before it writes.
    return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKeyW(HKEY key, const wchar_t* subKey) {
  if (!key) return kErrorInvalidHandle;
  // Resolve would take a null subKey as the key itself, so it is refused before that.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::wstring full;
  if (!Resolve(key->path, subKey, &full)) return ERROR_FILE_NOT_FOUND;
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
  return ModifyHive(key->hive, [&](platform::RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, key)) return e;
    // Existence is tested before sub-keys, so a missing key gives ERROR_FILE_NOT_FOUND and
    // ERROR_ACCESS_DENIED is left for a key that still has children.
    if (!h.Find(full)) return ERROR_FILE_NOT_FOUND;
    if (h.HasSubKeys(full)) return ERROR_ACCESS_DENIED;
    *changed = h.RemoveTree(full);
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars) {
  if (!key) return kErrorInvalidHandle;
  if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
  if (!Allows(key, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  LONG error;
  auto hive = ReadHive(key->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(*hive, key)) return e;
  // The list is built anew from the current hive on each call, so a sub-key added or removed
  // between two calls can shift the indexes of a running enumeration.
  std::vector<std::wstring> names = hive->SubKeyNames(key->path);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::wstring& n = names[index];
  // On entry *nameChars counts room for the terminating zero, on return it doesn't. A name of 5
  // characters needs 6: with 5 the call fails and leaves *nameChars as it was, with 6 it succeeds
  // and sets 5.
  if (n.size() >= *nameChars) return ERROR_MORE_DATA;
  std::copy(n.begin(), n.end(), name);
  name[n.size()] = L'\0';
  *nameChars = static_cast<DWORD>(n.size());
  return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, BYTE* data,
                   DWORD* dataSize) {
  if (!key) return kErrorInvalidHandle;
  if (!name || !nameChars || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  if (!Allows(key, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  LONG error;
  auto hive = ReadHive(key->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(*hive, key)) return e;
  // A reference into the snapshot; the local hive pointer keeps it alive until the data is copied.
  const auto& values = hive->Find(key->path)->values;
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const platform::RegHiveValue& v = values[index];
  if (v.name.size() >= *nameChars) return ERROR_MORE_DATA;
  std::copy(v.name.begin(), v.name.end(), name);
  name[v.name.size()] = L'\0';
  *nameChars = static_cast<DWORD>(v.name.size());
  // Name and type are already filled in when CopyData reports ERROR_MORE_DATA, so a caller can
  // enlarge its data buffer and ask again with the same index.
  if (type) *type = v.type;
  return CopyData(v.data, data, dataSize);
}

LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values) {
  if (!key) return kErrorInvalidHandle;
  LONG error;
  auto hive = ReadHive(key->hive, &error);
  if (error) return error;
  if (LONG e = CheckAlive(*hive, key)) return e;
  std::vector<std::wstring> names = hive->SubKeyNames(key->path);
  if (subKeys) *subKeys = static_cast<DWORD>(names.size());
  // The length leaves out the terminating zero: if this gives 5, RegEnumKeyExW needs a buffer of
  // 6. A key without sub-keys gives 0.
  if (maxSubKeyLen) {
    std::size_t longest = 0;
    for (const auto& n : names) longest = std::max(longest, n.size());
    *maxSubKeyLen = static_cast<DWORD>(longest);
  }
  if (values) *values = static_cast<DWORD>(hive->Find(key->path)->values.size());
  return ERROR_SUCCESS;
}

namespace platform {

LONG RegReadValue(HKEY root, const std::wstring& key, const std::wstring& name, RegValue* out) {
  if (!root || !out) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const RegHive> hive;
  const RegHiveKey* k = nullptr;
  if (LONG e = FindKey(root, key, &hive, &k)) return e;
  const RegHiveValue* v = k->FindValue(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // out receives its own copy of the data, so it outlives the hive, and it is written only on
  // success.
  out->type = v->type;
  out->data = v->data;
  return ERROR_SUCCESS;
}

LONG RegKeyValues::Read(HKEY root, const std::wstring& key) {
  // Cleared before anything can fail, so an old key's values never survive a failed read.
  m_values.clear();
  if (!root) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const RegHive> hive;
  const RegHiveKey* k = nullptr;
  if (LONG e = FindKey(root, key, &hive, &k)) return e;
  m_values.reserve(k->values.size());
  // The first of two names that differ only in case wins, as FindValue does.
  for (const RegHiveValue& v : k->values) m_values.emplace(ToUpper(v.name), RegValue{v.type, v.data});
  return ERROR_SUCCESS;
}

// The name is folded with the same ToUpper that Read used for the map's keys. The pointer belongs
// to this object and is good until the next Read.
const RegValue* RegKeyValues::Find(const std::wstring& name) const {
  if (m_values.empty()) return nullptr;
  const auto it = m_values.find(ToUpper(name));
  return it == m_values.end() ? nullptr : &it->second;
}

LONG RegWriteValue(HKEY root, const std::wstring& key, const std::wstring& name, const RegValue& value) {
  if (!root) return ERROR_INVALID_PARAMETER;
  std::wstring full;
  // Both names are tested before the lock is taken, so bad input never touches the folder or the
  // file.
  if (!Resolve(root->path, key.c_str(), &full) || !IsValidValueName(name)) return ERROR_INVALID_PARAMETER;
  // Writes the whole hive even when the value is the same as before; for many values of one key
  // RegReplaceKey needs one write.
  return ModifyHive(root->hive, [&](RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, root)) return e;
    h.Create(full).SetValue(name, value.type, value.data);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegReadDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD* out) {
  if (!root || !out) return ERROR_INVALID_PARAMETER;
  RegValue v;
  if (LONG e = RegReadValue(root, key, name, &v)) return e;
  // The size test guards the four indexes below. The bytes are little-endian: 01 02 00 00 gives
  // 0x0201, or 513. The top byte is widened to DWORD first, because shifting 0x80 or more by 24
  // would run into the sign bit of an int.
  if (v.type != REG_DWORD || v.data.size() != 4) return ERROR_INVALID_DATA;
  *out = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
  return ERROR_SUCCESS;
}

LONG RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value) {
  RegValue v;
  v.type = REG_DWORD;
  // Lowest byte first, as RegReadDword expects: 0x12345678 is stored as 78 56 34 12.
  v.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
  return RegWriteValue(root, key, name, v);
}

LONG RegReadString(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring* out) {
  if (!root || !out) return ERROR_INVALID_PARAMETER;
  RegValue v;
  if (LONG e = RegReadValue(root, key, name, &v)) return e;
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  std::size_t n = v.data.size();
  // The shortest valid string is two zero bytes, the empty text. The letter A is 41 00 00 00;
  // without its last byte the length is odd and it is refused.
  if (n < 2 || n % 2 != 0 || v.data[n - 2] != 0 || v.data[n - 1] != 0) return ERROR_INVALID_DATA;
  *out = Utf16LeText(v.data.data(), n);
  return ERROR_SUCCESS;
}

LONG RegWriteString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                    DWORD type) {
  RegValue v;
  v.type = type;
  // The terminating zero is part of the data, so Hi takes 6 bytes and passes the check in
  // RegReadString.
  v.data = Utf16LeBytes(value, true);
  return RegWriteValue(root, key, name, v);
}

LONG RegValueNamesOfType(HKEY root, const std::wstring& key, DWORD type, std::vector<std::wstring>* names) {
  names->clear();
  HKEY opened = nullptr;
  const LONG rc = ::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
  if (rc != ERROR_SUCCESS) return rc;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Reset on each turn, because RegEnumValueW replaces the buffer size with the length of the
    // name.
    DWORD chars = 256;
    DWORD found = REG_NONE;
    // Null data and size fetch only name and type. ERROR_NO_MORE_ITEMS is the usual way out of the
    // loop.
    if (::RegEnumValueW(opened, i, name, &chars, &found, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (found == type) names->emplace_back(name, chars);
  }
  ::RegCloseKey(opened);
  return ERROR_SUCCESS;
}

LONG RegDeleteTree(HKEY root, const std::wstring& key) {
  if (!root) return ERROR_INVALID_PARAMETER;
  std::wstring full;
  if (!Resolve(root->path, key.c_str(), &full)) return ERROR_SUCCESS;  // cannot exist
  if (full.empty()) return ERROR_ACCESS_DENIED;
  // When RemoveTree finds nothing, changed is false: the call succeeds without rewriting the file.
  return ModifyHive(root->hive, [&](RegHive& h, bool* changed) -> LONG {
    *changed = h.RemoveTree(full);
    return ERROR_SUCCESS;
  });
}

LONG RegReplaceKey(HKEY root, const std::wstring& key, const std::vector<std::pair<std::wstring, RegValue>>& values) {
  if (!root) return ERROR_INVALID_PARAMETER;
  std::wstring full;
  if (!Resolve(root->path, key.c_str(), &full)) return ERROR_INVALID_PARAMETER;
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a root is never replaced
  return ModifyHive(root->hive, [&](RegHive& h, bool* changed) -> LONG {
    if (LONG e = CheckAlive(h, root)) return e;
    // Removing and refilling happen in the private copy, so readers see either the old key or the
    // finished new one, never an empty one between.
    h.RemoveTree(full);
    RegHiveKey& made = h.Create(full);
    for (const auto& [name, value] : values)
      if (IsValidValueName(name)) made.SetValue(name, value.type, value.data);
    *changed = true;
    return ERROR_SUCCESS;
  });
}

std::vector<BYTE> RegStringData(const std::wstring& text) { return Utf16LeBytes(text, true); }

std::wstring RegDataString(const BYTE* data, DWORD size) { return Utf16LeText(data, size); }

// ReadCheckedMachineHive opens the path given here, so it has to stay the same one that ModifyHive
// replaces.
std::string HivePath(HKEY root) {
  if (!root) return {};
  return Info(root->hive).file;
}

}  // namespace platform
