#pragma once
// The monitor runs for days: its allocator is set up to give memory back rather than
// keep it for a burst that does not come again.
namespace zelko::monitor {

// Call once at start-up, before other threads run. Large blocks (decoded images, big
// answers) are mapped on their own and returned when freed, instead of staying in the
// heap under later small allocations; one heap serves all threads, since the
// background tasks are few and short. Does nothing where the C library offers no such
// settings.
void tuneAllocatorForLongRun();

// Gives back the free memory the start-up left in the heaps.
void releaseFreeMemory();

}  // namespace zelko::monitor
