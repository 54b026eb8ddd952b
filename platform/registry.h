// Registry stand-in: typed hives in regedit ".reg" text form.
//   HKEY_CURRENT_USER   -> <user config>/veska/HKCU.reg   (mode 0600)
//   HKEY_LOCAL_MACHINE  -> <machine data>/veska/HKLM.reg
// Key paths use backslashes; key and value names compare case-insensitively.
// Every change is a read-modify-write under flock, written to a temp file and
// renamed, so writers in two processes never lose each other's values. A
// damaged hive is read as far as it is valid. Results are Windows error codes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/win32.h"

enum : DWORD {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
};

using REGSAM = DWORD;
enum : REGSAM {
  KEY_QUERY_VALUE = 0x0001,
  KEY_SET_VALUE = 0x0002,
  KEY_CREATE_SUB_KEY = 0x0004,
  KEY_ENUMERATE_SUB_KEYS = 0x0008,
  KEY_READ = 0x20019,
  KEY_WRITE = 0x20006,
  KEY_ALL_ACCESS = 0xF003F,
};

// An open key: the hive it belongs to and its full path. Opaque to callers.
struct RegKey;
using HKEY = RegKey*;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// The Win32 calls the programs make, with Win32 semantics. String data
// (REG_SZ, REG_EXPAND_SZ) is UTF-16LE bytes including the terminating zero,
// exactly as Windows stores it.
LONG RegOpenKeyExW(HKEY root, const wchar_t* subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExW(HKEY root, const wchar_t* subKey, REGSAM sam, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueExW(HKEY key, const wchar_t* valueName, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueW(HKEY key, const wchar_t* valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise, as Windows).
LONG RegDeleteKeyW(HKEY key, const wchar_t* subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars);
LONG RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* nameChars, DWORD* type, BYTE* data,
                   DWORD* dataSize);
LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* values);

namespace platform {

// Convenience for callers that want whole values rather than buffers.
struct RegValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
LONG RegReadValue(HKEY root, const std::wstring& key, const std::wstring& name, RegValue* out);
LONG RegWriteValue(HKEY root, const std::wstring& key, const std::wstring& name, const RegValue& value);

// Typed reads and writes in one call each. A value of another type, or a
// string whose byte length is odd or that lacks its terminating zero, gives
// ERROR_INVALID_DATA; a null root ERROR_INVALID_PARAMETER.
LONG RegReadDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD* out);
LONG RegWriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value);
// REG_SZ or REG_EXPAND_SZ (not expanded).
LONG RegReadString(HKEY root, const std::wstring& key, const std::wstring& name, std::wstring* out);
LONG RegWriteString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                    DWORD type = REG_SZ);
// The names of the values of one type under key, in the key's order;
// ERROR_FILE_NOT_FOUND (and none) when the key does not exist.
LONG RegValueNamesOfType(HKEY root, const std::wstring& key, DWORD type, std::vector<std::wstring>* names);
// Deletes a key with everything below it in one change; a missing key is success.
LONG RegDeleteTree(HKEY root, const std::wstring& key);
// Makes key hold exactly these values and no sub-keys, in one change of the
// hive (one write, where a value at a time costs a write each). Values whose
// names are not valid are left out, as RegSetValueExW refuses them.
LONG RegReplaceKey(HKEY root, const std::wstring& key, const std::vector<std::pair<std::wstring, RegValue>>& values);

// The values of one key as one read of the hive found them, for callers that
// look up many names (one per module of a search) without a read each.
// Names compare case-insensitively, as in the hive.
class RegKeyValues {
 public:
  // ERROR_SUCCESS; ERROR_FILE_NOT_FOUND when the key does not exist; the
  // errors of reading the hive. On failure no values are held.
  LONG Read(HKEY root, const std::wstring& key);
  // The value of that name, or null.
  const RegValue* Find(const std::wstring& name) const;
  std::size_t Count() const { return m_values.size(); }

 private:
  std::unordered_map<std::wstring, RegValue> m_values;  // by upper-case name
};

// Registry string data: the UTF-16LE bytes of text with the terminating zero,
// and back (up to the first zero; an odd last byte is ignored).
std::vector<BYTE> RegStringData(const std::wstring& text);
std::wstring RegDataString(const BYTE* data, DWORD size);

// Where the hives live (for tests and diagnostics).
std::string HivePath(HKEY root);

}  // namespace platform
