/*
 * Turns the argument list into the two switch flags: ParseCommandLine cuts off a leading mark and
 * ParseParam sets a flag for a match, never clearing one.
 */
#include "manager/app/kova_manager_command_line_info.h"

#include "platform/strformat.h"

void CKOVAManagerCommandLineInfo::ParseParam(const wchar_t* param, BOOL /*isFlag*/, BOOL /*isLast*/) {
  if (!param) return;
  if (platform::EqualsNoCase(param, L"RESIDING_ONLY")) m_bResidingOnly = TRUE;
  if (platform::EqualsNoCase(param, L"QUIT")) m_bQuit = TRUE;
}

void ParseCommandLine(const std::vector<std::wstring>& parameters, CKOVAManagerCommandLineInfo& info) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::wstring& p = parameters[i];
    const BOOL isLast = (i + 1 == parameters.size()) ? TRUE : FALSE;
    // Just one mark is cut off: "-quit" arrives as "quit" and matches, "--quit" arrives as "-quit"
    // and is ignored.
    if (!p.empty() && (p[0] == L'/' || p[0] == L'-')) {
      info.ParseParam(p.c_str() + 1, TRUE, isLast);
    } else {
      info.ParseParam(p.c_str(), FALSE, isLast);
    }
  }
}
