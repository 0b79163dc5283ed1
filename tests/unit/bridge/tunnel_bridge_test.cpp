// The tunnel bridge against the stand-in registry, with time moved by hand.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "bridge/tunnel_bridge.h"
#include "test_support/line_recorder.h"
#include "test_support/temp_dir.h"
#include "tunnel_registry/manual_tunnel_clock.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using testsupport::EchoServer;
using testsupport::ManualTunnelClock;
using testsupport::TunnelRegistry;
using zelko::testing::LineRecorder;

// A listener whose queue is full: connections to it are never accepted nor refused.
class UnansweredListener {
 public:
  UnansweredListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~UnansweredListener() {
    ::close(filler_);
    ::close(listener_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// A blocking client of the registry's public port.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      auto n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }
  void endSending() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }
  // Everything until the peer closes (or 10 s without data).
  std::string receiveAll() {
    std::string out;
    char buffer[65536];
    while (true) {
      auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string disconnected(const std::string& why) { return "Model bridge tunnel disconnected: " + why; }

class TunnelBridgeTest : public ::testing::Test {
 protected:
  TunnelRegistry registry;
  EchoServer model;
  ManualTunnelClock clock;
  LineRecorder log;
  std::unique_ptr<TunnelBridge> bridge;

  TunnelBridgeConfig config() const {
    return {registry.controlAddr(), registry.relayAddr(), "wallet-1", "tok", model.addr()};
  }
  void start(TunnelBridgeConfig c, TunnelTimings timings = {}) {
    bridge = newTunnelBridge(std::move(c), log.callback(), clock, timings);
    bridge->Start();
  }
  void startConnected() {
    start(config());
    ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  }
  // After Stop, moving time on by an hour starts nothing and reports nothing.
  void expectLoopEnded() {
    EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) {
      return clock.pending("back-off") + clock.pending("ping") + clock.pending("identify answer") +
                 clock.pending("dial tunnel control") ==
             0;
    }));
    const auto lines = log.lines().size();
    const auto connections = registry.controlConnections();
    clock.advance(1h);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(registry.controlConnections(), connections);
  }
};

TEST_F(TunnelBridgeTest, IdentifiesAndPingsEveryTwentySecondsAfterSuccess) {
  startConnected();
  ASSERT_EQ(registry.identifyLines().size(), 1u);
  EXPECT_EQ(registry.identifyLines()[0],
            "{\"action\":\"IDENTIFY\",\"devId\":\"wallet-1\",\"internalIp\":\"127.0.0.1\",\"internalP2pPort\":1,"
            "\"type\":\"client_bridge\",\"token\":\"Bearer tok\"}\n");

  ASSERT_TRUE(clock.waitForPending("ping"));
  clock.advance(19s);
  EXPECT_EQ(clock.pending("ping"), 1u);
  clock.advance(1s);
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.pings() == 1; }));
  ASSERT_TRUE(clock.waitForPending("ping", 2));
  clock.advance(20s);
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.pings() == 2; }));
  ASSERT_TRUE(clock.waitForPending("ping", 3));

  EXPECT_EQ(clock.lengths("ping"), (std::vector<TunnelDuration>{20s, 20s, 20s}));
  EXPECT_EQ(registry.controlLines(), (std::vector<std::string>{"{\"action\":\"PING\"}\n", "{\"action\":\"PING\"}\n"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
  EXPECT_EQ(registry.controlConnections(), 1u);
}

TEST_F(TunnelBridgeTest, ARejectedIdentifyIsRetriedAfterTheBackoff) {
  registry.setAnswer(TunnelRegistry::Answer::reject, "device is not allowed");
  start(config());
  ASSERT_TRUE(log.waitFor(disconnected("tunnel registration rejected: device is not allowed")));
  ASSERT_TRUE(clock.waitForPending("back-off"));
  EXPECT_EQ(registry.controlConnections(), 1u);
  clock.advance(999ms);
  EXPECT_EQ(clock.pending("back-off"), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 2; }));
  ASSERT_TRUE(clock.waitForPending("back-off", 2));
  EXPECT_EQ(clock.lengths("back-off"), (std::vector<TunnelDuration>{1s, 2s}));
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(TunnelBridgeTest, AnswersThatAreNotSuccessEndTheAttempt) {
  struct Case {
    const char* answer;
    std::string line;
  } cases[] = {
      {"{\"action\":\"ERROR\"}", disconnected("tunnel registration rejected: ")},
      {"{\"action\":\"success\",\"message\":\"case matters\"}", disconnected("tunnel registration rejected: case matters")},
  };
  // The stand-in answers SUCCESS itself; these answers come from a registry that stays
  // silent and then sends them by hand.
  registry.setAnswer(TunnelRegistry::Answer::silent);
  start(config());
  std::size_t attempt = 0;
  for (const auto& c : cases) {
    ++attempt;
    ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry& r) { return r.identifyLines().size() == attempt; }));
    ASSERT_TRUE(registry.sendControlLine(c.answer));
    ASSERT_TRUE(log.waitFor(c.line)) << c.answer;
    ASSERT_TRUE(clock.waitForPending("back-off", attempt));
    clock.advance(clock.lengths("back-off").back());
  }
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 3; }));
  ASSERT_TRUE(registry.sendControlLine("not json"));
  ASSERT_TRUE(clock.waitForPending("back-off", 3));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].starts_with(disconnected("decode identify response: "))) << lines[2];
}

TEST_F(TunnelBridgeTest, ASilentRegistryIsLeftAfterThirtySeconds) {
  registry.setAnswer(TunnelRegistry::Answer::silent);
  start(config());
  ASSERT_TRUE(clock.waitForPending("identify answer"));
  EXPECT_EQ(clock.lengths("identify answer"), std::vector<TunnelDuration>{30s});
  clock.advance(29s);
  EXPECT_EQ(clock.pending("identify answer"), 1u);
  EXPECT_TRUE(log.lines().empty());
  clock.advance(1s);
  ASSERT_TRUE(log.waitFor(disconnected("read identify response: no answer within 30s")));
  ASSERT_TRUE(clock.waitForPending("back-off"));
}

TEST_F(TunnelBridgeTest, ADialThatHangsIsLeftAfterTenSeconds) {
  UnansweredListener hole;
  auto c = config();
  c.controlAddr = hole.addr();
  start(c);
  ASSERT_TRUE(clock.waitForPending("dial tunnel control"));
  EXPECT_EQ(clock.lengths("dial tunnel control"), std::vector<TunnelDuration>{10s});
  clock.advance(10s);
  ASSERT_TRUE(log.waitFor(disconnected("dial tunnel control " + hole.addr() + ": no connection within 10s")));
}

TEST_F(TunnelBridgeTest, BackoffDoublesToThirtyTwoSecondsAndStaysThere) {
  const std::string refused = "127.0.0.1:" + std::to_string(zelko::testing::freePort());
  auto c = config();
  c.controlAddr = refused;
  start(c);
  for (std::size_t wait = 1; wait <= 8; ++wait) {
    ASSERT_TRUE(clock.waitForPending("back-off", wait));
    clock.advance(clock.lengths("back-off").back());
  }
  ASSERT_TRUE(clock.waitForPending("back-off", 9));
  EXPECT_EQ(clock.lengths("back-off"), (std::vector<TunnelDuration>{1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s, 32s}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& line : lines) EXPECT_EQ(line, disconnected("dial tunnel control " + refused + ": Connection refused"));
}

TEST_F(TunnelBridgeTest, ADroppedControlConnectionReconnectsWithoutResettingTheBackoff) {
  registry.setAnswer(TunnelRegistry::Answer::reject, "not yet");
  start(config());
  for (std::size_t wait = 1; wait <= 2; ++wait) {
    ASSERT_TRUE(clock.waitForPending("back-off", wait));
    if (wait == 2) registry.setAnswer(TunnelRegistry::Answer::success);
    clock.advance(clock.lengths("back-off").back());
  }
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  registry.dropControl();
  ASSERT_TRUE(log.waitFor(disconnected("control connection closed: end of stream")));
  ASSERT_TRUE(clock.waitForPending("back-off", 3));
  EXPECT_EQ(clock.lengths("back-off"), (std::vector<TunnelDuration>{1s, 2s, 4s}));
  clock.advance(4s);
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 4; }));
}

TEST_F(TunnelBridgeTest, OnlyRelayRequestsWithATokenOpenRelays) {
  startConnected();
  for (const char* line : {"{\"action\":\"RELAY_REQUEST\",\"relaySessionToken\":\"\"}", "{\"action\":\"RELAY_REQUEST\"}",
                           "{\"action\":\"relay_request\",\"relaySessionToken\":\"x\"}",
                           "{\"action\":\"PONG\",\"relaySessionToken\":\"x\"}", "garbage", ""}) {
    ASSERT_TRUE(registry.sendControlLine(line));
  }
  ASSERT_TRUE(registry.requestRelay("r1"));
  ASSERT_TRUE(registry.requestRelay("r2"));
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 2; }));
  ASSERT_TRUE(registry.requestRelay("r3"));
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 3; }));
  auto binds = registry.bindLines();
  EXPECT_EQ(std::set<std::string>(binds.begin(), binds.end()),
            (std::set<std::string>{"{\"relaySessionToken\":\"r1\"}\n", "{\"relaySessionToken\":\"r2\"}\n",
                                   "{\"relaySessionToken\":\"r3\"}\n"}));
  EXPECT_EQ(registry.relayConnections(), 3u);
  // The ignored lines did not disturb the control connection.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
}

TEST_F(TunnelBridgeTest, RelaysCarryBothWaysIndependentlyAndOutliveStop) {
  startConnected();
  Client first(registry.publicPort());
  Client second(registry.publicPort());
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 2; }));
  EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return model.connections() == 2; }));

  // Relays already running are not cut by Stop.
  bridge->Stop();
  std::string a(300000, 'a'), b = "second relay\n";
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('a' + i % 26);
  first.send(a);
  second.send(b);
  // Half-closed: each client is done sending but still gets every byte back.
  first.endSending();
  second.endSending();
  EXPECT_EQ(second.receiveAll(), b);
  EXPECT_EQ(first.receiveAll(), a);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 0; }));
}

TEST_F(TunnelBridgeTest, ARelayWhoseModelBridgeIsGoneIsClosed) {
  model.closeListener();
  startConnected();
  {
    Client client(registry.publicPort());
    ASSERT_TRUE(client.connected());
    client.send("lost");
    EXPECT_EQ(client.receiveAll(), "");
  }
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.bindLines().size() == 1 && r.openRelays() == 0; }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
}

// A model bridge that takes each connection and closes it at once, as the model bridge
// does with a connection idle for longer than its limit.
class HangingUpListener {
 public:
  HangingUpListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (int fd; (fd = ::accept(listener_, nullptr, nullptr)) >= 0;) ::close(fd);
    });
  }
  ~HangingUpListener() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(TunnelBridgeTest, ARelayLeftHalfClosedEndsSoon) {
  // The model bridge has closed its side; the remote client keeps its side open, silent.
  HangingUpListener model;
  auto c = config();
  c.localAddr = model.addr();
  start(c);
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  Client client(registry.publicPort());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 1; }));
  ASSERT_TRUE(clock.waitForPending("relay idle", 2)) << "the short limit took over when the model bridge finished";
  clock.advance(29s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bridge->relayCounts().open, 1u);
  clock.advance(1s);
  // The registry passes the end on to its client, which the bridge has left.
  EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().open == 0; }));
  EXPECT_EQ(client.receiveAll(), "");
}

TEST_F(TunnelBridgeTest, ARelayWithNothingMovingEitherWayEndsAfterItsIdleLimit) {
  startConnected();
  Client client(registry.publicPort());
  ASSERT_TRUE(client.connected());
  client.send("ping");
  ASSERT_TRUE(clock.waitForPending("relay idle"));
  char echoed[4];
  ASSERT_EQ(::recv(client.fd(), echoed, sizeof echoed, MSG_WAITALL), 4);
  clock.advance(14min);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bridge->relayCounts().open, 1u) << "waiting for a slow provider moves nothing for minutes";
  clock.advance(1min);
  EXPECT_EQ(client.receiveAll(), "");
  EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().open == 0; }));
}

TEST_F(TunnelBridgeTest, ARegistryAskingForMoreRelaysThanAllowedGetsRefusals) {
  TunnelTimings timings;
  timings.maxRelays = 5;
  timings.relayBurst = 8;
  timings.relaysPerSecond = 2;
  start(config(), timings);
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(registry.requestRelay("flood-" + std::to_string(i)));
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().refused == 45; }));
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 5; }));
  EXPECT_EQ(bridge->relayCounts().open, 5u);
  EXPECT_EQ(registry.relayConnections(), 5u);

  // Once the open ones end (here by their idle limit), there is room for five again.
  ASSERT_TRUE(clock.waitForPending("relay idle", 5));
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return clock.pending("relay idle") == 5; }));
  clock.advance(15min);
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry& r) { return r.openRelays() == 0 && bridge->relayCounts().open == 0; }));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(registry.requestRelay("after-" + std::to_string(i)));
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().refused == 50; }));
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.relayConnections() == 10; }));
  // The control connection was never disturbed.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
}

TEST_F(TunnelBridgeTest, RelayRequestsPastTheRateAreRefused) {
  TunnelTimings timings;
  timings.relayBurst = 8;
  timings.relaysPerSecond = 2;
  start(config(), timings);
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(registry.requestRelay("burst-" + std::to_string(i)));
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().refused == 12; }));
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.relayConnections() == 8; }));
  // A second refills two.
  clock.advance(1s);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(registry.requestRelay("later-" + std::to_string(i)));
  ASSERT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return bridge->relayCounts().refused == 15; }));
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.relayConnections() == 10; }));
}

TEST_F(TunnelBridgeTest, RelayDialsGiveUpAfterTenAndFiveSeconds) {
  // The model bridge never takes the connection: the relay closes after 5 s.
  UnansweredListener silentModel;
  auto c = config();
  c.localAddr = silentModel.addr();
  start(c);
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  ASSERT_TRUE(registry.requestRelay("slow-model"));
  ASSERT_TRUE(clock.waitForPending("dial model bridge"));
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 1; }));
  EXPECT_EQ(clock.lengths("dial model bridge"), std::vector<TunnelDuration>{5s});
  clock.advance(4s);
  EXPECT_EQ(clock.pending("dial model bridge"), 1u);
  clock.advance(1s);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.openRelays() == 0; }));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
}

TEST_F(TunnelBridgeTest, ARelayPortThatNeverAnswersIsLeftAfterTenSeconds) {
  UnansweredListener silentRelay;
  auto c = config();
  c.relayAddr = silentRelay.addr();
  start(c);
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  ASSERT_TRUE(registry.requestRelay("slow-relay"));
  ASSERT_TRUE(clock.waitForPending("dial tunnel relay"));
  EXPECT_EQ(clock.lengths("dial tunnel relay"), std::vector<TunnelDuration>{10s});
  clock.advance(10s);
  EXPECT_TRUE(registry.waitUntil([&](const TunnelRegistry&) { return clock.pending("dial tunnel relay") == 0; }));
  // The failed relay is silent and the control connection stays.
  EXPECT_EQ(clock.pending("dial model bridge"), 0u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
  EXPECT_EQ(registry.controlConnections(), 1u);
}

TEST_F(TunnelBridgeTest, StopWhileConnected) {
  startConnected();
  ASSERT_TRUE(clock.waitForPending("ping"));
  bridge->Stop();
  bridge->Stop();
  expectLoopEnded();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Model bridge tunnel connected"});
}

TEST_F(TunnelBridgeTest, StopWhileWaitingToTryAgain) {
  registry.setAnswer(TunnelRegistry::Answer::reject, "no");
  start(config());
  ASSERT_TRUE(clock.waitForPending("back-off"));
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 1; }));
  bridge->Stop();
  expectLoopEnded();
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(TunnelBridgeTest, StopWhileWaitingForTheIdentifyAnswer) {
  registry.setAnswer(TunnelRegistry::Answer::silent);
  start(config());
  ASSERT_TRUE(clock.waitForPending("identify answer"));
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 1; }));
  bridge->Stop();
  expectLoopEnded();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TunnelBridgeTest, StopWhileDialing) {
  UnansweredListener hole;
  auto c = config();
  c.controlAddr = hole.addr();
  start(c);
  ASSERT_TRUE(clock.waitForPending("dial tunnel control"));
  bridge->Stop();
  expectLoopEnded();
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TunnelBridgeTest, StopBeforeStartRunsNothing) {
  bridge = newTunnelBridge(config(), log.callback(), clock);
  bridge->Stop();
  bridge->Start();
  expectLoopEnded();
  EXPECT_EQ(registry.controlConnections(), 0u);
}

// The real clock once: a rejected first attempt is retried a second later.
TEST(TunnelBridgeRealTime, RetriesOneSecondAfterTheFirstFailure) {
  TunnelRegistry registry;
  registry.setAnswer(TunnelRegistry::Answer::reject, "later");
  LineRecorder log;
  auto bridge = newTunnelBridge({registry.controlAddr(), registry.relayAddr(), "d", "t", "127.0.0.1:1"}, log.callback());
  bridge->Start();
  ASSERT_TRUE(log.waitForCount(1));
  const auto rejected = std::chrono::steady_clock::now();
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - rejected, 900ms);
  bridge.reset();
}

}  // namespace
}  // namespace zelko::bridge
