/*
 * Reads and writes the tool's persistent settings, in the registry and in an ini file, and forms
 * the local cache paths. The registry functions return Win32 error codes and hold their keys in a
 * small scope guard, so an early return leaves no key open. The path functions return program
 * result codes instead. The distribution method goes through the ini file, whose location comes
 * from the current application object; an empty path means there is no file to use.
 */
#include "common/base/settings.h"

#include <climits>
#include <cwctype>
#include <new>

#include "common/base/kova_app.h"
#include "common/base/result_codes.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/reg_hive.h"
#include "platform/strformat.h"

namespace {

// An open key, closed when it goes out of scope.
struct KeyCloser {
  HKEY key = nullptr;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
  LONG Open(HKEY root, const wchar_t* subKey, REGSAM sam) { return Keep(RegOpenKeyExW(root, subKey, 0, sam, &key)); }
  LONG Create(const wchar_t* subKey) {
    return Keep(RegCreateKeyExW(HKEY_CURRENT_USER, subKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key));
  }

 private:
  // Resets the handle after a failed call, so the destructor does not close whatever that call
  // left in it.
  LONG Keep(LONG rc) {
    if (rc != ERROR_SUCCESS) key = nullptr;
    return rc;
  }
};

}  // namespace

// The output is written only after type and size have been checked, so a caller's preset value
// survives every failure. Four bytes stored under another type are refused as ERROR_INVALID_DATA.
LONG ReadRegistryDword(const wchar_t* key, HKEY root, DWORD* value, const wchar_t* valueName) {
  if (!key || !value) return ERROR_INVALID_PARAMETER;
  KeyCloser k;
  LONG rc = k.Open(root, key, KEY_QUERY_VALUE);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof data;
  rc = RegQueryValueExW(k.key, valueName, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATA;
  *value = data;
  return ERROR_SUCCESS;
}

LONG WriteRegistryDword(const wchar_t* key, DWORD value, const wchar_t* valueName) {
  if (!key) return ERROR_INVALID_PARAMETER;
  KeyCloser k;
  LONG rc = k.Create(key);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExW(k.key, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Appends to the list without clearing it; names gathered before an error stay there.
LONG EnumRegistrySubKeys(HKEY root, const wchar_t* key, std::vector<std::wstring>* names) {
  if (!key || !names) return ERROR_INVALID_PARAMETER;
  KeyCloser k;
  LONG rc = k.Open(root, key, KEY_ENUMERATE_SUB_KEYS);
  if (rc != ERROR_SUCCESS) return rc;
  for (DWORD index = 0;; ++index) {
    wchar_t name[1024];
    // In and out: the buffer's size going in, the name's length coming back, so it must be set
    // again for each key.
    DWORD chars = 1024;
    rc = RegEnumKeyExW(k.key, index, name, &chars);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names->emplace_back(name, chars);
  }
}

// Deletes a key with everything below it, depth first, because RegDeleteKeyW refuses a key that
// still has subkeys. A key that does not exist counts as success. A failure further down only ends
// the loop; the caller then gets the result of the final delete, and children already deleted stay
// deleted.
LONG DeleteRegistryKeyTree(HKEY root, const wchar_t* key) {
  if (!root || !key) return ERROR_INVALID_PARAMETER;
  HKEY opened = nullptr;
  LONG rc = RegOpenKeyExW(root, key, 0, KEY_ALL_ACCESS, &opened);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  {
    // The braces around this guard close the key before it is deleted below.
    KeyCloser k{opened};
    DWORD subKeys = 0;
    DWORD maxLen = 0;
    rc = RegQueryInfoKeyW(k.key, &subKeys, &maxLen, nullptr);
    if (rc == ERROR_SUCCESS && subKeys > 0) {
      std::vector<wchar_t> name;
      try {
        // The reported maximum length leaves out the terminating zero, hence the extra character.
        name.resize(static_cast<std::size_t>(maxLen) + 1);
      } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
      }
      // Runs from the last index down, because deleting a subkey shifts those after it: with
      // three, it takes 2, 1, 0, and none is skipped.
      for (DWORD i = subKeys; i-- > 0;) {
        DWORD chars = maxLen + 1;
        if (RegEnumKeyExW(k.key, i, name.data(), &chars) != ERROR_SUCCESS) break;
        std::wstring child(name.data(), chars);
        if (DeleteRegistryKeyTree(k.key, child.c_str()) != ERROR_SUCCESS) break;
      }
    }
  }
  return RegDeleteKeyW(root, key);
}

// A missing value, a wrong type and an empty text all give an empty string, so callers cannot tell
// them apart. Variables in a REG_EXPAND_SZ are not expanded here.
std::wstring ReadRegistryText(HKEY root, const wchar_t* key, const wchar_t* valueName) {
  platform::RegValue value;
  if (!key || !valueName || platform::RegReadValue(root, key, valueName, &value) != ERROR_SUCCESS) return {};
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return {};
  return platform::Utf16LeText(value.data.data(), value.data.size());
}

LONG ReadAppName(HKEY root, std::wstring* name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  KeyCloser k;
  LONG rc = k.Open(root, kSourceKey, KEY_QUERY_VALUE);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = REG_NONE;
  DWORD size = 0;
  rc = RegQueryValueExW(k.key, kAppNameValue, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // The first query gave only the size. The value may change before the second one, so the type is
  // checked again afterwards.
  std::vector<BYTE> data(size);
  rc = RegQueryValueExW(k.key, kAppNameValue, &type, data.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // Requires whole UTF-16 units and a terminating zero. The size test stands before the indexing,
  // so a value shorter than two bytes is never read out of range. "AB" takes 6 bytes, of which the
  // first 4 are converted.
  if (size % 2 != 0 || size < 2 || data[size - 1] != 0 || data[size - 2] != 0) return ERROR_INVALID_DATA;
  *name = platform::Utf16LeText(data.data(), size - 2);
  return ERROR_SUCCESS;
}

LONG WriteAppName(const std::wstring& name) {
  KeyCloser k;
  LONG rc = k.Create(kSourceKey);
  if (rc != ERROR_SUCCESS) return rc;
  // ReadAppName rejects a value without its two-byte terminator, so the bytes stored here must
  // include it.
  std::vector<BYTE> data = platform::Utf16LeBytes(name, true);
  return RegSetValueExW(k.key, kAppNameValue, REG_SZ, data.data(), static_cast<DWORD>(data.size()));
}

// A stored 0 counts as not set and yields the default, just like a missing or malformed value.
DWORD ReadDwordSetting(const wchar_t* key, const wchar_t* valueName, DWORD defaultValue) {
  DWORD value = 0;
  if (ReadRegistryDword(key, HKEY_CURRENT_USER, &value, valueName) != ERROR_SUCCESS || value == 0) return defaultValue;
  return value;
}

// Creates the missing folders of a path from left to right. For "/data/a/b", "/data" must already
// exist, then "/data/a" and "/data/a/b" are made as needed. Folders made before a failure remain.
// An empty path and "/" return FALSE.
BOOL CreateDirectories(const wchar_t* path) {
  if (!path) return FALSE;
  std::wstring p(path);
  if (!p.empty() && p.back() == L'/') p.pop_back();
  bool absolute = !p.empty() && p.front() == L'/';
  std::size_t pos = absolute ? 1 : 0;
  std::vector<std::wstring> pieces;
  while (pos <= p.size()) {
    std::size_t slash = p.find(L'/', pos);
    if (slash == std::wstring::npos) slash = p.size();
    pieces.push_back(p.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  if (pieces.empty()) return FALSE;
  // The first piece stands where the drive root stands: it must exist.
  if (pieces.front().empty()) return FALSE;
  std::wstring current = (absolute ? L"/" : L"") + pieces.front();
  if (!platform::FolderExists(current)) return FALSE;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    current += L'/';
    current += pieces[i];
    if (platform::FolderExists(current)) continue;
    if (!platform::CreateFolder(current)) return FALSE;
  }
  return TRUE;
}

std::wstring GetLastAddressSegment(const std::wstring& address) {
  std::size_t slash = address.rfind(L'/');
  return slash == std::wstring::npos ? address : address.substr(slash + 1);
}

// Only forms the path and does not create the folder; the output is left alone on failure.
int GetLocalCacheDirectory(std::wstring& out) {
  std::wstring base;
  if (!SHGetSpecialFolderPathW(&base, CSIDL_LOCAL_APPDATA, FALSE)) return kResultNoLocalAppData;
  out = platform::JoinPath(platform::JoinPath(base, kManagerRelativePath), kLocalCacheFolderName);
  return 0;
}

int GetDistributionInfoFilePath(std::wstring& out) {
  std::wstring folder;
  int rc = GetLocalCacheDirectory(folder);
  if (rc != 0) return rc;
  out = platform::JoinPath(folder, kDistributionInfoFileName);
  return 0;
}

// Parses leading decimal digits after optional white space and one sign, and clamps to the 32-bit
// range: " 12ab" gives 12, while null or text without digits gives 0.
LONG WToL(const wchar_t* text) {
  if (!text) return 0;
  const wchar_t* p = text;
  while (*p == L' ' || (*p >= L'\t' && *p <= L'\r')) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') negative = (*p++ == L'-');
  long long v = 0;
  while (*p >= L'0' && *p <= L'9') {
    v = v * 10 + (*p++ - L'0');
    // Capping at 2147483648 on every digit keeps long input from overflowing. The cap is one above
    // INT32_MAX so that "-2147483648" still comes out exactly.
    if (v > static_cast<long long>(INT32_MAX) + 1) v = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(v);
}

CCommonSettingsManager::~CCommonSettingsManager() = default;

// Falls back to 0 when there is no settings file path, no entry or no number in the entry.
int CCommonSettingsManager::GetDistributionMethod() {
  std::wstring file;
  GetSettingsFilePath(file);
  std::wstring def = platform::Format(L"%d", 0);
  if (file.empty()) return WToL(def.c_str());
  wchar_t buffer[260] = {};
  GetPrivateProfileStringW(kCommonSettingsSection, kDistributionMethodKey, def.c_str(), buffer, 260, file.c_str());
  return WToL(buffer);
}

BOOL CCommonSettingsManager::SetDistributionMethod(int method) {
  std::wstring file;
  GetSettingsFilePath(file);
  if (file.empty()) return FALSE;
  std::wstring text = platform::Format(L"%d", method);
  // On a fresh machine nothing has made the all-users folder yet.
  std::size_t slash = file.rfind(L'/');
  // The result is not checked here; if the folder is still missing, the write below decides what
  // the caller sees.
  if (slash != std::wstring::npos && slash > 0) CreateDirectories(file.substr(0, slash));
  return WritePrivateProfileStringW(kCommonSettingsSection, kDistributionMethodKey, text.c_str(), file.c_str());
}

// Without an application object the output is left untouched, so callers pass in an empty string
// and test it afterwards. A CFileException also ends as an empty path; other exceptions pass
// through.
void CCommonSettingsManager::GetSettingsFilePath(std::wstring& out) {
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return;
  try {
    app->GetCommonSettingsFilePath(out);
  } catch (const CFileException&) {
    out.clear();
  }
}
