#pragma once
// Waiting (real time) for a condition that another thread or process makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace zelko::testing {

// Polls the condition until it holds (true) or `limit` has passed (false). A zero limit
// checks it once.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelko::testing
