#include "relay.h"

#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bridge/tunnel_messages.h"
#include "dial.h"

namespace zelko::bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Each direction copies through one buffer of this size: a read waits for the previous
// write to finish, so a slow reader on either side slows its writer down and nothing
// grows with the amount of data passed.
constexpr std::size_t copyBufferSize = 64 * 1024;

class RelayConnection final : public Relay, public std::enable_shared_from_this<RelayConnection> {
 public:
  RelayConnection(const asio::any_io_executor& executor, TunnelClock& clock, std::string relayAddr,
                  std::string localAddr, std::string token, std::function<void()> ended, RelayTimings timings)
      : clock_(clock),
        relayAddr_(std::move(relayAddr)),
        localAddr_(std::move(localAddr)),
        bindLine_(relayBindLine(token)),
        ended_(std::move(ended)),
        timings_(timings),
        remote_(executor),
        local_(executor) {}

  void begin() {
    auto self = shared_from_this();
    dial_ = Dial::start(self, remote_, relayAddr_, timings_.relayDialLimit, clock_, "dial tunnel relay",
                        [self](Status st) { st ? self->sendBind() : self->end(); });
  }

  void close() override {
    if (auto dial = dial_.lock()) dial->cancel();
    end();
  }

 private:
  struct Direction {
    tcp::socket* from = nullptr;
    tcp::socket* to = nullptr;
    std::unique_ptr<std::array<char, copyBufferSize>> buffer = std::make_unique<std::array<char, copyBufferSize>>();
  };

  void sendBind() {
    if (ended()) return;
    auto self = shared_from_this();
    asio::async_write(remote_, asio::buffer(bindLine_), [self](const boost::system::error_code& ec, std::size_t) {
      if (ec) return self->end();
      self->dialLocal();
    });
  }

  void dialLocal() {
    if (ended()) return;
    auto self = shared_from_this();
    dial_ = Dial::start(self, local_, localAddr_, timings_.localDialLimit, clock_, "dial model bridge", [self](Status st) {
      if (!st) return self->end();
      self->up_.from = &self->remote_;
      self->up_.to = &self->local_;
      self->down_.from = &self->local_;
      self->down_.to = &self->remote_;
      self->copy(self->up_);
      self->copy(self->down_);
    });
  }

  void copy(Direction& d) {
    if (ended()) return;
    auto self = shared_from_this();
    d.from->async_read_some(asio::buffer(*d.buffer), [self, &d](const boost::system::error_code& ec, std::size_t n) {
      if (self->ended()) return;
      if (ec == asio::error::eof) {
        // The source is done sending: pass that on and let the other direction finish.
        boost::system::error_code ignored;
        d.to->shutdown(tcp::socket::shutdown_send, ignored);
        if (++self->finishedDirections_ == 2) self->end();
        return;
      }
      if (ec) return self->end();
      asio::async_write(*d.to, asio::buffer(d.buffer->data(), n),
                        [self, &d](const boost::system::error_code& ec, std::size_t) {
                          if (ec) return self->end();
                          self->copy(d);
                        });
    });
  }

  bool ended() const { return over_; }

  void end() {
    if (over_) return;
    over_ = true;
    boost::system::error_code ignored;
    remote_.close(ignored);
    local_.close(ignored);
    if (auto ended = std::move(ended_)) ended();
  }

  TunnelClock& clock_;
  std::string relayAddr_;
  std::string localAddr_;
  std::string bindLine_;
  std::function<void()> ended_;
  RelayTimings timings_;
  tcp::socket remote_;
  tcp::socket local_;
  std::weak_ptr<Dial> dial_;
  Direction up_;
  Direction down_;
  int finishedDirections_ = 0;
  bool over_ = false;
};

}  // namespace

std::shared_ptr<Relay> startRelay(const asio::any_io_executor& executor, TunnelClock& clock, std::string relayAddr,
                                  std::string localAddr, std::string relaySessionToken, std::function<void()> ended,
                                  RelayTimings timings) {
  auto relay = std::make_shared<RelayConnection>(executor, clock, std::move(relayAddr), std::move(localAddr),
                                                 std::move(relaySessionToken), std::move(ended), timings);
  relay->begin();
  return relay;
}

}  // namespace zelko::bridge
