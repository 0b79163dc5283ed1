#include "monitor/allocator_tuning.h"

// Any C library header defines __GLIBC__; without one before the test below, the
// test is always false and the tuning silently compiles to nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelko::monitor {

void tuneAllocatorForLongRun() {
#if defined(__GLIBC__)
  // A fixed threshold: glibc otherwise raises it to the size of each large block freed
  // (up to 32 MiB), after which such blocks come from the heap and stay resident.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // One heap for every thread: the background tasks are few and mostly wait, so they
  // rarely contend, and a second heap keeps its own free memory resident beside the first.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace zelko::monitor
