// The monitor's allocator settings, on the C library that has them.
#include <gtest/gtest.h>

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
// and its pages go back when it is freed.
TEST(AllocatorTuning, LargeBlocksStayMappedAfterABiggerOneWasFreed) {
  tuneAllocatorForLongRun();
  sink = std::malloc(4 << 20);
  std::free(sink);
  const std::size_t before = mappedBlocks();
  sink = std::malloc(1 << 20);
  EXPECT_EQ(mappedBlocks(), before + 1);
  std::free(sink);
  EXPECT_EQ(mappedBlocks(), before);
}

#endif

}  // namespace
}  // namespace zelko::monitor
