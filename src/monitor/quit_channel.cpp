#include "monitor/quit_channel.h"

namespace zelko::monitor {

bool QuitChannel::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
  }
  cv_.notify_all();
  return true;
}

bool QuitChannel::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool QuitChannel::waitUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [this] { return closed_; });
}

}  // namespace zelko::monitor
