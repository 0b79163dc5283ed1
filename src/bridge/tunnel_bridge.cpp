#include "bridge/tunnel_bridge.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "bridge/tunnel_messages.h"
#include "common/text.h"
#include "dial.h"
#include "relay.h"

namespace zelko::bridge {

namespace asio = boost::asio;
using asio::ip::tcp;

class ControlConnection;

struct TunnelBridge::Impl {
  Impl(TunnelBridgeConfig config, StatusCallback status, TunnelClock& clock, TunnelTimings timings)
      : config(std::move(config)), status(std::move(status)), clock(clock), timings(timings) {}

  void report(const std::string& line) {
    if (status) status(line);
  }

  // The loop's steps; all run on the bridge's thread.
  void attempt();
  void attemptEnded(const Status& result);
  void stopLoop();
  void relay(const std::string& token);
  void closeRelays();

  const TunnelBridgeConfig config;
  const StatusCallback status;
  TunnelClock& clock;
  const TunnelTimings timings;

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<bool> started{false};
  std::atomic<bool> stopRequested{false};

  bool stopped = false;
  TunnelDuration backoff = timings.firstBackoff;
  std::unique_ptr<TunnelTimer> backoffTimer;
  std::shared_ptr<ControlConnection> control;
  std::map<std::uint64_t, std::shared_ptr<Relay>> relays;
  std::uint64_t nextRelayId = 0;
  // The rate limit's bucket.
  double relayTokens = timings.relayBurst;
  TunnelTimePoint tokensAt{};
  bool tokensStarted = false;
  // Read from other threads (relayCounts).
  std::atomic<std::size_t> openRelays{0};
  std::atomic<std::size_t> refusedRelays{0};
};

namespace {

std::string readErrorText(const boost::system::error_code& ec) {
  return ec == asio::error::eof ? "end of stream" : ec.message();
}

}  // namespace

// One control connection: dial, identify, then relay requests and pings until it fails
// or the bridge stops.
class ControlConnection : public std::enable_shared_from_this<ControlConnection> {
 public:
  using Done = std::function<void(const Status&)>;

  ControlConnection(TunnelBridge::Impl& bridge, Done done)
      : bridge_(bridge),
        socket_(bridge.io),
        answerTimer_(bridge.clock.timer(bridge.io.get_executor(), "identify answer")),
        pingTimer_(bridge.clock.timer(bridge.io.get_executor(), "ping")),
        done_(std::move(done)) {}

  void begin() {
    auto self = shared_from_this();
    dial_ = Dial::start(self, socket_, bridge_.config.controlAddr, bridge_.timings.controlDialLimit, bridge_.clock,
                        "dial tunnel control", [self](Status st) {
                          if (self->over_) return;
                          if (!st) {
                            return self->finish(fail("dial tunnel control " + self->bridge_.config.controlAddr, st.error()));
                          }
                          self->sendIdentify();
                        });
  }

  // The bridge is stopping: end quietly.
  void stop() { finish({}); }

 private:
  enum class Phase { identifying, connected };

  void sendIdentify() {
    auto self = shared_from_this();
    outgoing_ = identifyLine(bridge_.config.devId, bridge_.config.authToken);
    asio::async_write(socket_, asio::buffer(outgoing_), [self](const boost::system::error_code& ec, std::size_t) {
      if (self->over_) return;
      if (ec) return self->finish(fail("send identify: " + ec.message(), ErrorKind::network));
      std::weak_ptr<ControlConnection> weak = self;
      self->answerTimer_->waitUntil(self->bridge_.clock.now() + self->bridge_.timings.identifyAnswerLimit,
                                    [weak](bool expired) {
                                      auto me = weak.lock();
                                      if (!me || !expired || me->over_ || me->phase_ != Phase::identifying) return;
                                      me->finish(fail("read identify response: no answer within " +
                                                          formatDuration(me->bridge_.timings.identifyAnswerLimit),
                                                      ErrorKind::network));
                                    });
      self->readLines();
    });
  }

  // Hands every complete line in the buffer to onLine, then reads more.
  void readLines() {
    while (!over_) {
      auto line = reader_.next();
      if (!line) break;
      if (!*line) return readFailed(line->error().message());
      onLine(**line);
    }
    if (over_) return;
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(reader_.space().data(), reader_.space().size()),
                            [self](const boost::system::error_code& ec, std::size_t n) {
                              if (self->over_) return;
                              if (ec) return self->readFailed(readErrorText(ec));
                              self->reader_.filled(n);
                              self->readLines();
                            });
  }

  void readFailed(const std::string& why) {
    if (phase_ == Phase::identifying) return finish(fail("read identify response: " + why, ErrorKind::network));
    finish(fail("control connection closed: " + why, ErrorKind::network));
  }

  void onLine(const std::string& line) {
    if (phase_ == Phase::identifying) return onAnswer(line);
    auto message = decodeControlLine(line);
    // Anything but a relay request with a token is not ours to act on.
    if (!message || message->action != "RELAY_REQUEST" || message->relaySessionToken.empty()) return;
    bridge_.relay(message->relaySessionToken);
  }

  void onAnswer(const std::string& line) {
    answerTimer_->cancel();
    auto answer = decodeControlLine(line);
    if (!answer) return finish(fail("decode identify response", answer.error()));
    if (answer->action != "SUCCESS") return finish(fail("tunnel registration rejected: " + answer->message));
    phase_ = Phase::connected;
    bridge_.report("Model bridge tunnel connected");
    nextPing_ = bridge_.clock.now() + bridge_.timings.pingInterval;
    waitForPing();
  }

  void waitForPing() {
    std::weak_ptr<ControlConnection> weak = shared_from_this();
    pingTimer_->waitUntil(nextPing_, [weak](bool expired) {
      auto self = weak.lock();
      if (!self || !expired || self->over_) return;
      self->sendPing();
    });
  }

  void sendPing() {
    auto self = shared_from_this();
    outgoing_ = pingLine();
    asio::async_write(socket_, asio::buffer(outgoing_), [self](const boost::system::error_code& ec, std::size_t) {
      if (self->over_) return;
      if (ec) return self->finish(fail("send ping: " + ec.message(), ErrorKind::network));
      // A ticker: the next ping is due one interval after the last one was due; ticks
      // missed while a write was slow are dropped.
      const auto now = self->bridge_.clock.now();
      do {
        self->nextPing_ += self->bridge_.timings.pingInterval;
      } while (self->nextPing_ <= now);
      self->waitForPing();
    });
  }

  void finish(Status result) {
    if (over_) return;
    over_ = true;
    if (auto dial = dial_.lock()) dial->cancel();
    answerTimer_->cancel();
    pingTimer_->cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
    auto done = std::move(done_);
    done(result);
  }

  TunnelBridge::Impl& bridge_;
  tcp::socket socket_;
  std::unique_ptr<TunnelTimer> answerTimer_;
  std::unique_ptr<TunnelTimer> pingTimer_;
  std::weak_ptr<Dial> dial_;
  Done done_;
  LineReader reader_;
  std::string outgoing_;
  Phase phase_ = Phase::identifying;
  TunnelTimePoint nextPing_{};
  bool over_ = false;
};

void TunnelBridge::Impl::attempt() {
  if (stopped) return;
  control = std::make_shared<ControlConnection>(*this, [this](const Status& result) { attemptEnded(result); });
  control->begin();
}

void TunnelBridge::Impl::attemptEnded(const Status& result) {
  control.reset();
  if (!result) report("Model bridge tunnel disconnected: " + result.error().message());
  if (stopped) return;
  backoffTimer->waitUntil(clock.now() + backoff, [this](bool expired) {
    if (!expired || stopped) return;
    // Never reset: a registry that keeps dropping working connections is not hammered.
    if (backoff < timings.backoffDoublesBelow) backoff *= 2;
    attempt();
  });
}

void TunnelBridge::Impl::stopLoop() {
  if (stopped) return;
  stopped = true;
  if (backoffTimer) backoffTimer->cancel();
  if (auto connection = control) connection->stop();
  // The thread runs on while relays are busy, and ends with the last of them.
  work.reset();
}

void TunnelBridge::Impl::relay(const std::string& token) {
  // The bucket refills with time; a request takes one token.
  const auto now = clock.now();
  if (tokensStarted) {
    const double elapsed = std::chrono::duration<double>(now - tokensAt).count();
    relayTokens = std::min(timings.relayBurst, relayTokens + std::max(0.0, elapsed) * timings.relaysPerSecond);
  }
  tokensStarted = true;
  tokensAt = now;
  if (relays.size() >= timings.maxRelays || relayTokens < 1) {
    refusedRelays.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  relayTokens -= 1;
  const auto id = nextRelayId++;
  relays[id] = startRelay(io.get_executor(), clock, config.relayAddr, config.localAddr, token,
                          [this, id] {
                            relays.erase(id);
                            openRelays.store(relays.size(), std::memory_order_relaxed);
                          },
                          RelayTimings{timings.relayDialLimit, timings.localDialLimit, timings.relayIdle,
                                       timings.relayFinishedIdle});
  openRelays.store(relays.size(), std::memory_order_relaxed);
}

void TunnelBridge::Impl::closeRelays() {
  auto open = std::move(relays);
  relays.clear();
  openRelays.store(0, std::memory_order_relaxed);
  for (auto& [id, relay] : open) relay->close();
}

TunnelBridge::TunnelBridge(TunnelBridgeConfig config, StatusCallback status, TunnelClock& clock,
                           TunnelTimings timings)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(status), clock, timings)) {}

TunnelBridge::~TunnelBridge() {
  Stop();
  asio::post(impl_->io, [impl = impl_.get()] { impl->closeRelays(); });
  if (thread_.joinable()) thread_.join();
}

void TunnelBridge::Start() {
  if (impl_->started.exchange(true)) return;
  impl_->work.emplace(impl_->io.get_executor());
  impl_->backoffTimer = impl_->clock.timer(impl_->io.get_executor(), "back-off");
  asio::post(impl_->io, [impl = impl_.get()] { impl->attempt(); });
  thread_ = std::thread([impl = impl_.get()] { impl->io.run(); });
}

void TunnelBridge::Stop() {
  if (impl_->stopRequested.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_.get()] { impl->stopLoop(); });
}

const TunnelBridgeConfig& TunnelBridge::config() const { return impl_->config; }

RelayCounts TunnelBridge::relayCounts() const {
  return RelayCounts{impl_->openRelays.load(std::memory_order_relaxed),
                     impl_->refusedRelays.load(std::memory_order_relaxed)};
}

std::unique_ptr<TunnelBridge> newTunnelBridge(TunnelBridgeConfig config, TunnelBridge::StatusCallback status,
                                              TunnelClock& clock, TunnelTimings timings) {
  return std::make_unique<TunnelBridge>(std::move(config), std::move(status), clock, timings);
}

}  // namespace zelko::bridge
