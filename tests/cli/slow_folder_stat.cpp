// For the hostile delivery folder test, loaded into veskactl with
// LD_PRELOAD: every fstatat that finds a folder takes
// VESKA_SLOW_FOLDER_STAT_US microseconds longer, as on a slow share, so that
// a name swapped between a look at it and a use of it is swapped in time.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using StatAt = int (*)(int, const char*, struct stat*, int);

int Slowed(StatAt real, int dir, const char* path, struct stat* st, int flags) {
  static const long delay = [] {
    const char* text = std::getenv("VESKA_SLOW_FOLDER_STAT_US");
    return text ? std::atol(text) : 0L;
  }();
  const int result = real ? real(dir, path, st, flags) : -1;
  if (result == 0 && delay > 0 && S_ISDIR(st->st_mode)) ::usleep(static_cast<useconds_t>(delay));
  return result;
}

}  // namespace

extern "C" int fstatat(int dir, const char* path, struct stat* st, int flags) noexcept {
  static const auto real = reinterpret_cast<StatAt>(::dlsym(RTLD_NEXT, "fstatat"));
  return Slowed(real, dir, path, st, flags);
}

extern "C" int fstatat64(int dir, const char* path, struct stat64* st, int flags) noexcept {
  static const auto real = reinterpret_cast<StatAt>(::dlsym(RTLD_NEXT, "fstatat64"));
  return Slowed(real, dir, path, reinterpret_cast<struct stat*>(st), flags);  // the same layout on 64-bit
}
