#include "monitor/task_group.h"

namespace zelko::monitor {

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::start(std::function<void()> task) {
  std::lock_guard lock(mu_);
  threads_.emplace_back(std::move(task));
}

void TaskGroup::wait() {
  for (;;) {
    std::thread next;
    {
      std::lock_guard lock(mu_);
      if (threads_.empty()) return;
      next = std::move(threads_.front());
      threads_.pop_front();
    }
    if (next.joinable()) next.join();
  }
}

}  // namespace zelko::monitor
