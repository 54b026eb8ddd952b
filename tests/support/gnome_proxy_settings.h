// GNOME's proxy settings in a session of the test's own: the user's dconf
// database below a folder (made with `dconf compile`, read by libproxy's
// GSettings plug-in without a session bus) and the variables a GNOME session
// sets. Proxy mode automatic with a PAC address, or without one (WPAD); no
// hosts ignored (GNOME's default ignores 127.0.0.0/8, where the test servers are).
//
//   for (auto& [k, v] : veska_test::GnomeSessionEnvironment(dir)) ::setenv(k.c_str(), v.c_str(), 1);
//   ASSERT_TRUE(veska_test::UseGnomeAutomaticProxy(dir, pacUrl));
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/kerberos_squid.h"

namespace veska_test {

// The variables of a GNOME session whose settings live below dir; the
// session bus is not one of them (unset it where one is set).
inline std::map<std::string, std::string> GnomeSessionEnvironment(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all);
  return {{"XDG_CONFIG_HOME", (dir / "config").string()},
          {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
          {"XDG_CURRENT_DESKTOP", "GNOME"}};
}

// GNOME's proxy mode automatic with pacUrl (empty: WPAD) in the session below dir.
inline bool UseGnomeAutomaticProxy(const std::filesystem::path& dir, const std::string& pacUrl) {
  namespace fs = std::filesystem;
  const fs::path keys = dir / "dconf-keys";
  fs::create_directories(keys);
  std::ofstream(keys / "proxy") << "[system/proxy]\nmode='auto'\nautoconfig-url='" << pacUrl
                                << "'\nignore-hosts=@as []\n";
  const fs::path db = dir / "config" / "dconf" / "user";
  fs::create_directories(db.parent_path());
  return RunChild({"dconf", "compile", db.string(), keys.string()}, {}, dir / "dconf.log");
}

}  // namespace veska_test
