#include "common/self_update_command_line_info.h"

#include "platform/strformat.h"

void CSelfUpdateCommandLineInfo::ParseParam(const wchar_t* param, BOOL isSwitch, BOOL /*isLast*/) {
  if (!param) return;
  if (isSwitch) {
    m_nextIsIniPath = platform::EqualsNoCase(param, kSelfUpdateIniSwitch);
    return;
  }
  if (m_nextIsIniPath) SetIniPath(param);
}

void ParseSelfUpdateCommandLine(const std::vector<std::wstring>& parameters, CSelfUpdateCommandLineInfo& info) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::wstring& p = parameters[i];
    const BOOL isLast = (i + 1 == parameters.size()) ? TRUE : FALSE;
    const bool isSwitch = !p.empty() && (p[0] == L'-' || (p[0] == L'/' && p.size() > 1 &&
                                                          p.find_first_of(L"/.", 1) == std::wstring::npos));
    if (isSwitch) {
      info.ParseParam(p.c_str() + 1, TRUE, isLast);
    } else {
      info.ParseParam(p.c_str(), FALSE, isLast);
    }
  }
}

std::vector<std::wstring> CommandLineParameters(int argc, char** argv) {
  std::vector<std::wstring> parameters;
  for (int i = 1; i < argc; ++i) parameters.push_back(platform::FromUtf8(argv[i]));
  return parameters;
}

std::vector<std::wstring> SelfUpdateArguments(const std::wstring& iniPath) {
  return {std::wstring(L"-") + kSelfUpdateIniSwitch, iniPath};
}
