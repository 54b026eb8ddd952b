/*
 * Runs real programs through the platform layer and checks what comes back: arguments, working
 * directory, exit codes and start failures. It also checks which addresses are refused for opening
 * and the form of the user's identifier.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_root.h"

namespace {

// With sh -c, the argument after the script becomes $0 and the next one $1, hence the extra "sh".
// A death by signal is reported the shell's way, 128 plus the signal: 137 for signal 9.
TEST(RunProgram, ArgumentsPassUnchangedAndExitCodesReturn) {
  veska_test::TestRoot root;
  const std::wstring dir = root.path().wstring();
  struct Case {
    const char* what;
    std::vector<std::wstring> args;
    int exitCode;
  } cases[] = {
      {"exit code", {L"-c", L"exit 7"}, 7},
      {"restart code", {L"-c", L"exit 3010 % 256"}, 3010 % 256},
      {"argument with blanks and shell characters",
       {L"-c", L"test \"$1\" = 'a b;$(touch x)\"' && test ! -e x", L"sh", L"a b;$(touch x)\""}, 0},
      {"working directory", {L"-c", L"test \"$(pwd)\" = \"$1\"", L"sh", dir}, 0},
      {"killed by a signal", {L"-c", L"kill -9 $$"}, 128 + 9},
  };
  for (const auto& c : cases) {
    platform::ProcessResult r = platform::RunProgram(L"/bin/sh", c.args, dir, true);
    EXPECT_TRUE(r.started) << c.what;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
  }
  platform::ProcessResult missing = platform::RunProgram(L"/nonexistent/program", {}, L"", true);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error, 0);
  platform::ProcessResult path = platform::RunProgram(L"true", {}, L"", true);
  EXPECT_TRUE(path.started) << "a bare name is looked up in PATH";
  EXPECT_EQ(path.exitCode, 0);
}

// Local paths, options, other schemes, a line break inside a web address and an empty string must
// each return false.
TEST(OpenUrl, OnlyWebAddressesAreOpened) {
  for (const wchar_t* url : {L"file:///etc/passwd", L"--help", L"javascript:alert(1)", L"/usr/bin/xterm",
                             L"https://example.com/\nsecond", L""})
    EXPECT_FALSE(platform::OpenUrl(url)) << std::wstring(url).size();
}

TEST(CurrentUserSid, UnixUserForm) {
  // User id 1000, for example, gives S-1-22-1-1000.
  EXPECT_EQ(platform::CurrentUserSid(), L"S-1-22-1-" + std::to_wstring(::getuid()));
}

}  // namespace
