#pragma once
// A one-way signal that the monitor is ending: closed once, waited on by any number
// of background tasks.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zelko::monitor {

class QuitChannel {
 public:
  // Closes the channel; later calls do nothing. True for the call that closed it.
  bool close();
  bool closed() const;
  // Waits until the channel is closed or the time point passes; true when closed.
  bool waitUntil(std::chrono::steady_clock::time_point until) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace zelko::monitor
