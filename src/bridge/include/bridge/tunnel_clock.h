#pragma once
// Time as a seam for the tunnel bridge: every wait (dial limits, the identify answer,
// the ping ticker, the back-off) goes through a TunnelClock so tests can move time by
// hand and see what was waited for.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace zelko::bridge {

using TunnelDuration = std::chrono::steady_clock::duration;
using TunnelTimePoint = std::chrono::steady_clock::time_point;

class TunnelTimer {
 public:
  virtual ~TunnelTimer() = default;
  // Calls done(true) on the timer's executor once the deadline has come, or done(false)
  // when cancel() comes first. A new wait cancels a pending one. Destroying the timer
  // drops a pending wait without calling it.
  virtual void waitUntil(TunnelTimePoint deadline, std::function<void(bool expired)> done) = 0;
  virtual void cancel() = 0;
};

class TunnelClock {
 public:
  virtual ~TunnelClock() = default;
  virtual TunnelTimePoint now() = 0;
  // A timer whose handlers run on the executor. purpose names the wait for tests
  // ("back-off", "ping", "identify answer", "dial tunnel control", "dial tunnel relay",
  // "dial model bridge").
  virtual std::unique_ptr<TunnelTimer> timer(const boost::asio::any_io_executor& executor,
                                             std::string_view purpose) = 0;
};

// The steady clock with Asio timers.
TunnelClock& steadyTunnelClock();

}  // namespace zelko::bridge
