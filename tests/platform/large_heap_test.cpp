// The large heap of the command-line tool: one arena, grown at once and
// advised for huge pages. A compiler that drops the first growth (an unused
// malloc/free pair) leaves the faults as they were; this catches that.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/large_heap.h"
#include "support/sanitizers.h"

namespace {

bool HugePagesOffered() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(in, mode);
  return !mode.empty() && mode.find("[never]") == std::string::npos;
}

// In a child: the largest [heap] mapping (MiB) and whether it is advised.
int ChildHeapReport() {
  platform::UseLargeHeap();
  std::vector<std::string*> small;
  for (int i = 0; i < 20000; ++i) small.push_back(new std::string(100, 'x'));
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  unsigned long largest = 0;
  bool advised = false, inHeap = false;
  unsigned long size = 0;
  while (std::getline(smaps, line)) {
    unsigned long a = 0, b = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &a, &b) == 2 && line.find(' ') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      inHeap = line.find("[heap]") != std::string::npos;
      size = (b - a) >> 20;
    } else if (inHeap && line.rfind("VmFlags:", 0) == 0 && size > largest) {
      largest = size;
      advised = line.find(" hg") != std::string::npos;
    }
  }
  return (largest >= 100 ? 1 : 0) | (advised ? 2 : 0);
}

TEST(LargeHeap, TheHeapIsGrownAtOnceAndAdvisedForHugePages) {
  if (veska_test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator has no such heap";
  if (!HugePagesOffered()) GTEST_SKIP() << "the kernel offers no transparent huge pages";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(ChildHeapReport());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(WEXITSTATUS(status) & 1) << "the heap was not grown in one step of over 100 MiB";
  EXPECT_TRUE(WEXITSTATUS(status) & 2) << "the heap is not advised for huge pages";
}

}  // namespace
