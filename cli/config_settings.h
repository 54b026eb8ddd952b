// The documented registry settings that "veskactl config" reads and writes:
// one row each, with the checks the programs apply when they read the value.
// To add a setting, add one row to kSettings in config_settings.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/registry.h"

enum class SettingKind {
  Dword,     // REG_DWORD, decimal digits from min to max
  Size,      // REG_DWORD, or REG_SZ digits above 4 GiB; from min to max
  Host,      // REG_SZ host name or address with an optional port, nothing else
  Text,      // REG_SZ printable text; the whole of it matches pattern when one is given
  File,      // REG_SZ absolute path of a file
  FileList,  // REG_SZ absolute paths joined by ':'
};

enum SettingFlag : unsigned {
  kSettingTrust = 1,  // decides whom root trusts: root sets it (the updater takes it only from root's hive)
};

struct SettingRow {
  const char* name;             // the value name, as the command names it
  bool machine = false;         // HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER
  const wchar_t* key = nullptr;
  SettingKind kind = SettingKind::Text;
  std::uint64_t min = 0;
  std::uint64_t max = 0xFFFFFFFFu;
  const char* builtIn = "";     // what counts when the value is not set
  const char* pattern = nullptr;  // Text: an ECMAScript expression the whole value matches
  unsigned flags = 0;
  const char* what = "";        // one line for list
};

std::span<const SettingRow> Settings();
// The row of that name (case-insensitive, as registry names), or null.
const SettingRow* FindSetting(const std::string& name);

// The value as it is to be stored, or false with *why (for the command
// line) when the programs would not take it.
bool CheckSettingValue(const SettingRow& row, const std::string& text, platform::RegValue* out, std::string* why);
// A stored value as text; false when it is missing or of a type the
// programs do not read for this row (then *text says what is there).
bool ReadSettingValue(const SettingRow& row, std::string* text);
