#pragma once
// A tunnel clock that only moves when a test advances it. Every wait is recorded with
// its purpose and length, so tests can check what the bridge waited for and fire the
// waits without spending the time.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/tunnel_clock.h"

namespace zelko::testsupport {

class ManualTunnelClock final : public bridge::TunnelClock {
 public:
  struct Wait {
    std::string purpose;
    bridge::TunnelDuration length;  // deadline minus the clock's time when it began
  };

  ManualTunnelClock();
  bridge::TunnelTimePoint now() override;
  std::unique_ptr<bridge::TunnelTimer> timer(const boost::asio::any_io_executor& executor,
                                             std::string_view purpose) override;

  // Moves time on and fires every wait whose deadline has come, earliest first.
  void advance(bridge::TunnelDuration d);
  // Every wait begun so far, in order.
  std::vector<Wait> history() const;
  // The lengths of the waits begun for purpose, in order.
  std::vector<bridge::TunnelDuration> lengths(std::string_view purpose) const;
  // How many waits for purpose are pending now.
  std::size_t pending(std::string_view purpose) const;
  // Blocks (in real time, up to timeout) until count waits for purpose have begun in
  // total and one of them is pending.
  bool waitForPending(std::string_view purpose, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelko::testsupport
