#include "monitor/task_group.h"

namespace zelko::monitor {

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::start(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // A finished task has set its flag as its thread's last step, so these joins
  // return at once.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->finished.load(std::memory_order_acquire)) {
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  // The node stays put until its thread is joined, so the thread may point at its flag.
  Task& slot = tasks_.emplace_back();
  slot.thread = std::thread([fn = std::move(task), &finished = slot.finished] {
    fn();
    finished.store(true, std::memory_order_release);
  });
}

void TaskGroup::wait() {
  for (;;) {
    // The node moves out whole (a splice keeps it where it is in memory), so its
    // thread's flag stays valid and start() never sees a thread being joined here.
    std::list<Task> next;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      next.splice(next.begin(), tasks_, tasks_.begin());
    }
    // Joined outside the lock: the task may start others meanwhile.
    next.front().thread.join();
  }
}

std::size_t TaskGroup::threads() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

}  // namespace zelko::monitor
