// The monitor's allocator settings, on the C library that has them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "monitor/allocator_tuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zelko::monitor {
namespace {

#if defined(__GLIBC__)

// Blocks mapped on their own, as the allocator counts them.
std::size_t mappedBlocks() { return mallinfo2().hblks; }

// Kept out of the optimiser's reach: a malloc and free it can see through may vanish.
void* volatile sink = nullptr;

// Without the tuning, freeing the decoded icon (4 MiB) raises the allocator's threshold
// to 4 MiB, and every later image below that size is carved from the heap, where its
// pages stay resident after it is freed. Tuned, such a block is still mapped on its own
// and its pages go back when it is freed. Ends the process: status 0 when it holds.
[[noreturn]] void checkLargeBlocksStayMapped() {
  tuneAllocatorForLongRun();
  sink = std::malloc(4 << 20);
  std::free(sink);
  const std::size_t before = mappedBlocks();
  sink = std::malloc(1 << 20);
  const std::size_t whileHeld = mappedBlocks();
  std::free(sink);
  const std::size_t after = mappedBlocks();
  const bool held = whileHeld == before + 1 && after == before;
  if (!held) std::fprintf(stderr, "mapped blocks: %zu before, %zu while held, %zu after\n", before, whileHeld, after);
  std::_Exit(held ? 0 : 1);
}

// In a fresh process of its own: in this one, threads that earlier tests left behind
// map and free blocks of their own while it counts, and an earlier test may have tuned
// the allocator already, which would hide a tuning that does nothing.
TEST(AllocatorTuning, LargeBlocksStayMappedAfterABiggerOneWasFreed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(checkLargeBlocksStayMapped(), testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
}  // namespace zelko::monitor
