// The installer of the test self-update packages ("Setup.exe" in the
// package). It reads "Setup.cfg" from its own folder:
//   version=<the version it installs>
//   exit=<the Windows exit code to end with; 3010 ends with its low byte 194>
//   record=<file it appends one line per run to>
//   installed=<file it writes the version into>
//   wait=<milliseconds it waits after recording the run, before it ends>
// The record line: "run uid=<effective uid> version=<version> args=<arg>|<arg>... from=<its folder>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <string>

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 2;
  std::map<std::string, std::string> config;
  std::ifstream in(self.parent_path() / "Setup.cfg");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq != std::string::npos) config[line.substr(0, eq)] = line.substr(eq + 1);
  }
  std::string args;
  for (int i = 1; i < argc; ++i) args += (i > 1 ? "|" : "") + std::string(argv[i]);
  if (!config["record"].empty()) {
    std::ofstream record(config["record"], std::ios::app);
    record << "run uid=" << ::geteuid() << " version=" << config["version"] << " args=" << args << " from=" << self.parent_path().string() << "\n";
  }
  if (!config["installed"].empty()) std::ofstream(config["installed"], std::ios::trunc) << config["version"] << "\n";
  const unsigned long waitMs = std::strtoul(config["wait"].c_str(), nullptr, 10);
  if (waitMs) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  const unsigned long code = std::strtoul(config["exit"].c_str(), nullptr, 10);
  return static_cast<int>(code & 0xFF);
}
