// Test helper: takes a named lock, says "LOCKED" (or "FAILED") on stdout and
// holds the lock until stdin is closed or the process is killed.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "common/mutex_lock.h"
#include "platform/strformat.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CMutexLock lock(platform::FromUtf8(argv[1]));
  if (!lock.Lock(10000)) {
    std::fputs("FAILED\n", stdout);
    std::fflush(stdout);
    return 1;
  }
  std::fputs("LOCKED\n", stdout);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
