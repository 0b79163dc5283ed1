#pragma once
// Texts that callbacks report from any thread, kept in order, with bounded waits for them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelko::testing {

class LineRecorder {
 public:
  // `defaultWait` bounds the waits that are not given a time of their own.
  explicit LineRecorder(std::chrono::milliseconds defaultWait = std::chrono::seconds(10))
      : defaultWait_(defaultWait) {}

  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  // A callback that records into this object; it must not outlive it.
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) { add(line); };
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // True once at least `count` lines are in, false when the wait runs out first.
  bool waitForCount(std::size_t count) const { return waitForCount(count, defaultWait_); }
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
  }

  // True once `line` has been recorded, false when the wait runs out first.
  bool waitFor(const std::string& line) const { return waitFor(line, defaultWait_); }
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::find(lines_, line) != lines_.end(); });
  }

 private:
  const std::chrono::milliseconds defaultWait_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace zelko::testing
