// Second process for the platform tests (VESKA_ROOT comes from the parent):
//   regwrite PREFIX COUNT   writes COUNT DWORD values PREFIX<i> = i under
//                           HKCU\Software\Race, one change per value
//   hold NAME               takes the named lock, prints "held", waits to be killed
//   flock PATH              takes an exclusive flock on the file, prints "held",
//                           waits to be killed
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/registry.h"
#include "platform/strformat.h"
#include "platform/sync.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  if (mode == "regwrite" && argc == 4) {
    const std::wstring prefix = platform::FromUtf8(argv[2]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
      LONG rc = platform::RegWriteDword(HKEY_CURRENT_USER, L"Software\\Race", prefix + std::to_wstring(i),
                                        static_cast<DWORD>(i));
      if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "write %d failed: %d\n", i, static_cast<int>(rc));
        return 1;
      }
    }
    return 0;
  }
  if (mode == "hold") {
    platform::NamedMutex mutex(platform::FromUtf8(argv[2]));
    if (mutex.Wait(10000) != WAIT_OBJECT_0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "flock") {
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  return 2;
}
