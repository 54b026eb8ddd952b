// CKOVAManagerCommandLineInfo: the switches of VESKAManager. Every
// parameter, with or without a leading "/" or "-", is compared whole and
// without regard to letter case with "RESIDING_ONLY" and "QUIT"; anything
// else is ignored.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

class CKOVAManagerCommandLineInfo {
 public:
  CKOVAManagerCommandLineInfo() = default;
  virtual ~CKOVAManagerCommandLineInfo() = default;

  // One parameter as the framework hands it over: a switch without its "/" or "-".
  virtual void ParseParam(const wchar_t* param, BOOL isFlag, BOOL isLast);

  BOOL m_bResidingOnly = FALSE;
  BOOL m_bQuit = FALSE;
};

// ParseCommandLine: splits the parameters (argv without the program name)
// into switches and plain parameters and hands each to info.
void ParseCommandLine(const std::vector<std::wstring>& parameters, CKOVAManagerCommandLineInfo& info);
