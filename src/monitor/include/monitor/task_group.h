#pragma once
// Background tasks of the monitor. Each runs on a thread of its own; the group joins
// them all when it is destroyed, so no task outlives the state it reports into.
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zelko::monitor {

class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs task on a new thread. Threads of tasks that have finished are joined here,
  // so a monitor that runs for days does not keep one per button press.
  void start(std::function<void()> task);
  // Waits for every task started so far, including those they start meanwhile.
  void wait();
  // Threads not joined yet (running, or finished since the last start).
  std::size_t threads() const;

 private:
  struct Task {
    std::thread thread;
    std::atomic<bool> finished{false};
  };
  mutable std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace zelko::monitor
