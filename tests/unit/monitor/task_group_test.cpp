// The monitor's background task group.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/task_group.h"

namespace zelko::monitor {
namespace {

TEST(TaskGroup, WaitIncludesTasksStartedByTasks) {
  TaskGroup group;
  std::atomic<bool> innerRan{false};
  group.start([&] {
    group.start([&] { innerRan = true; });
  });
  group.wait();
  EXPECT_TRUE(innerRan);
  EXPECT_EQ(group.threads(), 0u);
}

// A long-running monitor starts a task per button press: finished ones must be
// joined along the way, not kept until the program ends.
TEST(TaskGroup, FinishedTasksDoNotPileUp) {
  TaskGroup group;
  std::atomic<int> done{0};
  constexpr int kTasks = 50;
  for (int i = 0; i < kTasks; ++i) {
    group.start([&] { ++done; });
    while (done.load() != i + 1) std::this_thread::yield();
  }
  // Only the last few can still be unjoined (finished after the last start).
  EXPECT_LT(group.threads(), 10u);
  group.wait();
  EXPECT_EQ(done.load(), kTasks);
}

}  // namespace
}  // namespace zelko::monitor
