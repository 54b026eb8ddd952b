#include "platform/large_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr int kMib = 1 << 20;
// Below glibc's largest mmap threshold (half of a 64 MiB heap): blocks up
// to this size come from the heap.
constexpr int kHeapBlockLimit = 30 * kMib;
// How far the heap grows at a time, and how much it keeps when freed.
constexpr int kGrowthStep = 96 * kMib;
constexpr int kKeepOnFree = 256 * kMib;
// The first growth: the heap is made large now, while it can be advised at
// once (later growth of the break makes a new mapping without the advice).
constexpr std::size_t kFirstGrowth = 24 * kMib;

void AdviseHugePagesOnHeap() {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  char line[512];
  while (std::fgets(line, sizeof line, maps)) {
    if (!std::strstr(line, "[heap]")) continue;
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx", &start, &end) == 2 && end > start)
      ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  std::fclose(maps);
}

}  // namespace

void UseLargeHeap() {
  // One arena: the worker threads build the lists, and only the main
  // arena's heap (the program break) can be advised as a whole.
  if (mallopt(M_ARENA_MAX, 1) != 1) return;  // not glibc's allocator (a sanitizer's, say)
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kKeepOnFree);
  mallopt(M_TOP_PAD, kGrowthStep);
  // Address space only: nothing is touched. Through a volatile pointer, or
  // the compiler drops the pair.
  void* volatile block = std::malloc(kFirstGrowth);
  std::free(block);
  AdviseHugePagesOnHeap();
}

}  // namespace platform
