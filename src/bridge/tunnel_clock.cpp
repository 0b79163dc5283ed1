#include "bridge/tunnel_clock.h"

#include <boost/asio/steady_timer.hpp>

namespace zelko::bridge {
namespace {

class SteadyTimer final : public TunnelTimer {
 public:
  explicit SteadyTimer(const boost::asio::any_io_executor& executor) : timer_(executor) {}
  // The Asio timer would complete a pending wait as cancelled; the contract is to drop it.
  ~SteadyTimer() override { *alive_ = false; }

  void waitUntil(TunnelTimePoint deadline, std::function<void(bool)> done) override {
    timer_.expires_at(deadline);
    timer_.async_wait([alive = alive_, done = std::move(done)](const boost::system::error_code& ec) {
      if (*alive) done(!ec);
    });
  }
  void cancel() override { timer_.cancel(); }

 private:
  boost::asio::steady_timer timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SteadyClock final : public TunnelClock {
 public:
  TunnelTimePoint now() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<TunnelTimer> timer(const boost::asio::any_io_executor& executor, std::string_view) override {
    return std::make_unique<SteadyTimer>(executor);
  }
};

}  // namespace

TunnelClock& steadyTunnelClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace zelko::bridge
