// A fresh VESKA_ROOT for one test: every root (user data, machine data,
// hives, runtime and lock folders) lives below it, and it is removed again.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace veska_test {

class TestRoot {
 public:
  TestRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veska-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
    const char* old = std::getenv("VESKA_ROOT");
    if (old) old_ = old, hadOld_ = true;
    ::setenv("VESKA_ROOT", path_.c_str(), 1);
  }
  ~TestRoot() {
    if (hadOld_) ::setenv("VESKA_ROOT", old_.c_str(), 1); else ::unsetenv("VESKA_ROOT");
    std::error_code ec;
    if (!keep_) std::filesystem::remove_all(path_, ec);
  }
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }  // leave the folder for inspection

 private:
  std::filesystem::path path_;
  std::string old_;
  bool hadOld_ = false;
  bool keep_ = false;
};

}  // namespace veska_test
