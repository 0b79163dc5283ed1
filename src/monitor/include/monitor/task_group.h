#pragma once
// Background tasks of the monitor. Each runs on a thread of its own; the group joins
// them all when it is destroyed, so no task outlives the state it reports into.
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

  void start(std::function<void()> task);
  // Waits for every task started so far, including those they start meanwhile.
  void wait();

 private:
  std::mutex mu_;
  std::list<std::thread> threads_;
};

}  // namespace zelko::monitor
