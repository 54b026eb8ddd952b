// The command line of the helper and the updater.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/self_update_command_line_info.h"

namespace {

// Runs argument lists through ParseSelfUpdateCommandLine and compares the path that GetIniPath
// then gives. The INI switch raises a flag, another switch drops it, and a plain argument is
// stored only while it is up: -INI, -X, /a.ini gives no path, whereas -INI, /a.ini, /b.ini gives
// /b.ini.
TEST(SelfUpdateCommandLine, Table) {
  struct Case {
    const char* what;
    std::vector<std::wstring> params;
    std::wstring path;
  } cases[] = {
      {"switch and path", {L"-INI", L"/var/lib/a b/Setup.ini"}, L"/var/lib/a b/Setup.ini"},
      {"switch in lower case", {L"-ini", L"/x/Setup.ini"}, L"/x/Setup.ini"},
      {"slash switch", {L"/Ini", L"/x/Setup.ini"}, L"/x/Setup.ini"},
      {"path without switch", {L"/x/Setup.ini"}, L""},
      {"switch without path", {L"-INI"}, L""},
      {"a later path replaces the first", {L"-INI", L"/a.ini", L"/b.ini"}, L"/b.ini"},
      {"another switch clears the flag", {L"-INI", L"-X", L"/a.ini"}, L""},
      {"another switch after the path keeps it", {L"-INI", L"/a.ini", L"-X", L"/b.ini"}, L"/a.ini"},
      {"relative path", {L"-INI", L"Setup.ini"}, L"Setup.ini"},
      {"a file in the root folder is a path", {L"/INI", L"/Setup.ini"}, L"/Setup.ini"},
      {"a slash switch clears the flag", {L"-INI", L"/X", L"/a.ini"}, L""},
      {"a longer switch name", {L"-INIT", L"/a.ini"}, L""},
      {"nothing", {}, L""},
  };
  for (const Case& c : cases) {
    CSelfUpdateCommandLineInfo info;
    ParseSelfUpdateCommandLine(c.params, info);
    // Starts non-empty so that a case without a path also proves that GetIniPath clears its
    // output.
    std::wstring path = L"stale";
    info.GetIniPath(path);
    EXPECT_EQ(path, c.path) << c.what;
  }
  // The path stays one unquoted element despite its space.
  EXPECT_EQ(SelfUpdateArguments(L"/a b.ini"), (std::vector<std::wstring>{L"-INI", L"/a b.ini"}));
}

}  // namespace
