// The command line of the self-update helper and the updater: the switch
// "INI" (with a leading "-" or "/", any letter case) followed by the
// instruction file's path as a parameter of its own.
//
// ParseParam(parameter, isSwitch): a switch first clears the flag; "INI"
// sets it. A plain parameter while the flag is set is stored as the path
// (the flag stays set, so a later plain parameter replaces it). Everything
// else is ignored.
//
// ParseSelfUpdateCommandLine decides what a switch is. On this platform an
// absolute path begins with "/", so a parameter counts as a switch only when
// it begins with "-", or with "/" followed by a name without "/" and "."
// ("/INI" is a switch; "/var/lib/x/Setup.ini" and "/Setup.ini" are paths).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

inline constexpr const wchar_t* kSelfUpdateIniSwitch = L"INI";

class CSelfUpdateCommandLineInfo {
 public:
  CSelfUpdateCommandLineInfo() = default;
  virtual ~CSelfUpdateCommandLineInfo() = default;

  virtual void ParseParam(const wchar_t* param, BOOL isSwitch, BOOL isLast);
  virtual void GetIniPath(std::wstring& out) const { out = m_iniPath; }
  virtual void SetIniPath(const wchar_t* text) { m_iniPath = text ? text : L""; }

 private:
  std::wstring m_iniPath;
  bool m_nextIsIniPath = false;
};

// The parameters (argv without the program name) into info, one by one.
void ParseSelfUpdateCommandLine(const std::vector<std::wstring>& parameters, CSelfUpdateCommandLineInfo& info);
// The parameters of a program's argv as wide strings.
std::vector<std::wstring> CommandLineParameters(int argc, char** argv);

// The arguments that start the helper or the updater on a file.
std::vector<std::wstring> SelfUpdateArguments(const std::wstring& iniPath);
