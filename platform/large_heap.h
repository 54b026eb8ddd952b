// A heap for programs that build large lists at once (a search lists tens of
// thousands of modules, each in several small allocations). On a virtual
// machine every first touch of a 4 KiB page is a costly fault; in a search of
// 20,000 modules the faults took about a third of the time. This grows the
// heap in large steps, in one arena for all threads, and asks the kernel for
// transparent huge pages on it, which cut those faults by about twenty times.
//
// For short-lived command-line runs. The resident tool keeps the default
// heap: huge pages would round its small idle memory up to 2 MiB steps.
#pragma once

namespace platform {

// Call once, early in main(), before other threads start. Does nothing where
// the kernel or the allocator does not offer it.
void UseLargeHeap();

}  // namespace platform
