// The instruction file as the updater reads it: any bytes as the file, read
// through the profile functions into CSelfUpdateInfo, checked as the updater
// checks it. Never crashes; an accepted file holds exactly what the checks
// allow and reads back the same after a write.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/self_update_command_line_info.h"
#include "common/self_update_info.h"
#include "platform/strformat.h"
#include "updater/self_update_instructions.h"

namespace {

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-self-update-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    if (!made) std::abort();
    ::setenv("VESKA_ROOT", made, 1);  // the profile functions' lock folder goes below it
    return std::filesystem::path(made);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = Folder() / "Setup.ini";
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  const std::wstring path = platform::FromUtf8(file.string());
  CSelfUpdateInfo info;
  const int read = info.ReadIni(path.c_str(), false);
  std::wstring version;
  info.GetVersionText(version);
  if (read && !SelfUpdateInstructionsRefusal(info)) {
    std::wstring key, args;
    info.GetKey(key);
    info.GetArgs(args);
    if (key != kSelfUpdateKey || args != kSelfUpdateInstallerArgs || info.GetId() == 0) std::abort();
    if (!info.WriteIni(path.c_str(), true)) std::abort();
    CSelfUpdateInfo again;
    if (!again.ReadIni(path.c_str(), false) || again.GetId() != info.GetId()) std::abort();
  }
  // The same bytes as a command line (NUL-separated parameters).
  std::vector<std::wstring> params;
  std::string current;
  for (std::size_t i = 0; i < size && params.size() < 16; ++i) {
    if (data[i] == 0) {
      params.push_back(platform::FromUtf8(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  CSelfUpdateCommandLineInfo commandLine;
  ParseSelfUpdateCommandLine(params, commandLine);
  return 0;
}
