#include "relay.h"

#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "bridge/tunnel_messages.h"
#include "common/relayed_peers.h"
#include "dial.h"

namespace zelko::bridge {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Each direction copies through one buffer of this size: a read waits for the previous
// write to finish, so a slow reader on either side slows its writer down and nothing
// grows with the amount of data passed. A registry may hold hundreds of relays open at
// once, so each one's buffers count: 32 KiB still takes several segments per read.
constexpr std::size_t copyBufferSize = 32 * 1024;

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
        local_(executor),
        idleTimer_(clock.timer(executor, "relay idle")) {}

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
      // Before the first byte reaches the model bridge: it must know this client is not
      // on this computer.
      boost::system::error_code ec;
      const auto here = self->local_.local_endpoint(ec);
      if (ec) return self->end();
      self->mark_ = RelayedPeerMark(here.address().to_string(), here.port());
      self->lastActivity_ = self->clock_.now();
      self->watchIdle();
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
        if (++self->finishedDirections_ == 2) return self->end();
        if (&d == &self->down_) {
          // The short limit takes over from now.
          self->localFinished_ = true;
          self->watchIdle();
        }
        return;
      }
      if (ec) return self->end();
      self->lastActivity_ = self->clock_.now();
      asio::async_write(*d.to, asio::buffer(d.buffer->data(), n),
                        [self, &d](const boost::system::error_code& ec, std::size_t) {
                          if (ec) return self->end();
                          self->copy(d);
                        });
    });
  }

  bool ended() const { return over_; }

  // Ends the relay once no byte has moved for its limit; the limit is short once the
  // model bridge has finished sending, since a half-closed connection would otherwise
  // be held for as long as the remote side likes.
  void watchIdle() {
    if (over_) return;
    const auto limit = localFinished_ ? timings_.finishedIdleLimit : timings_.idleLimit;
    const auto due = lastActivity_ + limit;
    if (clock_.now() >= due) return end();
    std::weak_ptr<RelayConnection> weak = shared_from_this();
    idleTimer_->waitUntil(due, [weak](bool expired) {
      auto self = weak.lock();
      if (self && expired) self->watchIdle();
    });
  }

  void end() {
    if (over_) return;
    over_ = true;
    idleTimer_->cancel();
    boost::system::error_code ignored;
    remote_.close(ignored);
    local_.close(ignored);
    mark_ = RelayedPeerMark();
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
  std::unique_ptr<TunnelTimer> idleTimer_;
  std::weak_ptr<Dial> dial_;
  RelayedPeerMark mark_;
  Direction up_;
  Direction down_;
  TunnelTimePoint lastActivity_{};
  int finishedDirections_ = 0;
  bool localFinished_ = false;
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
