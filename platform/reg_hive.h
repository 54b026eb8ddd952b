// The in-memory form of one registry hive and its ".reg" text form, as
// regedit writes it:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\SOFTWARE\Corvane]
//   "Interval"=dword:0000000a
//   "Name"="text with \\ and \" escaped"
//   @="the default value"
//   "Path"=hex(2):25,00,54,00,00,00
//   "Blob"=hex:01,02,03
//
// The reader accepts UTF-8 (with or without BOM) and UTF-16LE with BOM, CRLF
// or LF, "\"-continued hex lines, and reads a damaged file as far as it is
// valid: every line it cannot understand is skipped, never the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace platform {

// Limits of the Windows registry; longer names are refused.
constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxKeyDepth = 512;
constexpr std::size_t kMaxValueNameChars = 16383;

struct RegHiveValue {
  std::wstring name;  // as stored; "" is the default value ("@")
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct RegHiveKey {
  std::wstring path;  // below the root, components joined by '\'; "" is the root
  std::vector<RegHiveValue> values;  // in insertion order, as Windows enumerates them

  const RegHiveValue* FindValue(std::wstring_view name) const;
  RegHiveValue* FindValue(std::wstring_view name);
  // Sets (replacing a value of the same name in place) or appends.
  void SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data);
  bool DeleteValue(std::wstring_view name);
};

class RegHive {
 public:
  RegHive();

  // path: components joined by '\', "" for the root. Case-insensitive.
  const RegHiveKey* Find(std::wstring_view path) const;
  RegHiveKey* Find(std::wstring_view path);
  // Finds or creates the key and every missing parent; keeps stored case.
  RegHiveKey& Create(std::wstring_view path);
  // Removes the key and everything below it (never the root).
  bool RemoveTree(std::wstring_view path);
  // Names of the direct sub-keys, sorted case-insensitively as Windows does.
  std::vector<std::wstring> SubKeyNames(std::wstring_view path) const;
  bool HasSubKeys(std::wstring_view path) const;

  // Every key, parents before children.
  const std::map<std::wstring, RegHiveKey>& Keys() const { return keys_; }

 private:
  static std::wstring SortKey(std::wstring_view path);
  std::map<std::wstring, RegHiveKey> keys_;  // by SortKey
};

// Key and value names that the text form can hold: no control characters,
// no unpaired surrogates; key names also not empty, without '\', at most 255.
bool IsValidKeyName(std::wstring_view name);
bool IsValidValueName(std::wstring_view name);
// Splits "A\B\C" into its components; false when one is not a valid key
// name (an empty path gives no components; one trailing '\' is allowed).
bool SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* parts);

// rootName is the hive's root as written in the file, e.g.
// "HKEY_CURRENT_USER"; sections below another root are skipped.
RegHive ParseRegHive(const std::uint8_t* bytes, std::size_t size, std::wstring_view rootName);
// UTF-8, LF line ends.
std::string SerializeRegHive(const RegHive& hive, std::wstring_view rootName);

// UTF-16LE data of registry strings and the text they hold.
std::vector<BYTE> Utf16LeBytes(std::wstring_view text, bool terminate);
// Decodes up to the first zero unit (or the end); an odd last byte is ignored.
std::wstring Utf16LeText(const BYTE* data, std::size_t size);

}  // namespace platform
