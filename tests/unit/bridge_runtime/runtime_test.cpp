// The runtime and its slot: what a first enable reports and builds, what a later
// enable adds, what ends an enable, stopping, and enables that overlap.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "bridge_runtime/runtime_slot.h"
#include "test_support/eventually.h"
#include "test_support/line_recorder.h"
#include "test_support/loopback.h"
#include "test_support/temp_dir.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::bridge {
namespace {

using namespace std::chrono_literals;
using testsupport::TunnelRegistry;
using zelko::testing::eventually;
using zelko::testing::LineRecorder;
using zelko::testing::TempDir;

// Whether something accepts connections at "127.0.0.1:<port>".
bool answers(const std::string& address) {
  return zelko::testing::loopbackAnswers(std::stoi(address.substr(address.rfind(':') + 1)));
}

// The address in "Model bridge started at <address>".
std::string startedAddress(const LineRecorder& log) {
  for (const auto& line : log.lines()) {
    if (line.starts_with("Model bridge started at ")) return line.substr(24);
  }
  return "";
}

class FakeRecord final : public CPAMPRecord {
 public:
  explicit FakeRecord(Status startResult) : startResult_(std::move(startResult)) {}
  Status Start(const Context&) override {
    ++starts;
    running_ = startResult_.has_value();
    return startResult_;
  }
  Status Stop(const Context& ctx) override {
    ++stops;
    stopCtxEnds = ctx.deadline().has_value();
    running_ = false;
    return {};
  }
  bool Running() override { return running_; }
  std::string URL() override { return "http://127.0.0.1:18317/management.html"; }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> stopCtxEnds{false};

 private:
  Status startResult_;
  std::atomic<bool> running_{false};
};

enum class Install { installs, fails, alreadyInstalled, waitsForCancel, waitsForRelease };

class RuntimeTest : public ::testing::Test {
 protected:
  TempDir home;
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});
  TunnelRegistry registry;
  LineRecorder log;
  // Recorders that a test hands to the slot live here, not in the test's body: the
  // runtime's threads may still report through the newest of them (a late "connected",
  // a "disconnected" at the stop) until the slot is gone, after the body has ended.
  std::deque<LineRecorder> recorders;
  ModelBridgeRuntimeSlot slot;

  // Scripted CPA Manager Plus and Controller.
  Install install = Install::installs;
  bool recordStarts = true;
  std::mutex mu;
  std::condition_variable cv;
  bool installEntered = false;
  bool released = false;
  bool installed = false;
  std::atomic<int> installs{0};
  std::atomic<bool> installSawCancel{false};
  std::vector<std::shared_ptr<FakeRecord>> records;
  std::optional<controller::ControllerSession> session;
  std::optional<std::string> resolveError;
  std::function<Result<std::uint16_t>()> reservePort = reserveLoopbackPort;

  LineRecorder& newRecorder() { return recorders.emplace_back(); }

  fs::path dir() const { return home.path() / "zelko-client" / "cpamp"; }

  void setSession(bool present) {
    std::lock_guard lock(mu);
    if (present) {
      session = controller::ControllerSession{"https://gateway.test", "token-1"};
    } else {
      session.reset();
    }
  }
  void waitForInstall() {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return installEntered; }));
  }
  void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  std::vector<std::shared_ptr<FakeRecord>> madeRecords() {
    std::lock_guard lock(mu);
    return records;
  }

  RuntimeSeams seams() {
    RuntimeSeams s;
    s.model.env = &env;
    s.model.reservePort = [this] { return reservePort(); };
    s.cpamp.installDir = [this]() -> Result<fs::path> {
      fs::create_directories(dir());
      return dir();
    };
    s.cpamp.ensureAdminKey = [](const fs::path&) -> Result<std::string> { return std::string("cpamp_KEY"); };
    s.cpamp.installed = [this](const fs::path&) {
      std::lock_guard lock(mu);
      return installed;
    };
    s.cpamp.install = [this](const Context& ctx, const fs::path&, const std::string& baseURL, const std::string& key,
                             const StatusCallback& status) -> Status {
      ++installs;
      EXPECT_TRUE(baseURL.starts_with("http://127.0.0.1:")) << baseURL;
      EXPECT_FALSE(key.empty());
      std::unique_lock lock(mu);
      installEntered = true;
      cv.notify_all();
      switch (install) {
        case Install::installs:
          status("fake installer ran");
          installed = true;
          return {};
        case Install::fails:
          return fail("no installer");
        case Install::alreadyInstalled:
          installed = true;
          return {};
        case Install::waitsForCancel:
          lock.unlock();
          ctx.wait();
          installSawCancel = true;
          return std::unexpected(*ctx.err());
        case Install::waitsForRelease:
          cv.wait(lock, [&] { return released; });
          installed = true;
          return {};
      }
      return {};
    };
    s.cpamp.newProcess = [this](const fs::path&) -> std::shared_ptr<CPAMPRecord> {
      auto record = std::make_shared<FakeRecord>(recordStarts ? Status{} : Status(fail("not answering")));
      std::lock_guard lock(mu);
      records.push_back(record);
      return record;
    };
    s.loadSession = [this]() -> Result<controller::ControllerSession> {
      std::lock_guard lock(mu);
      if (!session) return fail("no Controller session", ErrorKind::notFound);
      return *session;
    };
    s.resolveTunnel = [this](const Context& ctx, const std::string& gateway, const std::string& token,
                             const std::string& localAddr) -> Result<TunnelBridgeConfig> {
      if (auto err = ctx.err()) return std::unexpected(*err);
      EXPECT_EQ(gateway, "https://gateway.test");
      if (resolveError) return fail(*resolveError);
      return TunnelBridgeConfig{registry.controlAddr(), registry.relayAddr(), "wallet-1", token, localAddr};
    };
    return s;
  }

  std::shared_ptr<ModelBridgeRuntime> enable(LineRecorder& recorder) {
    auto runtime = slot.ensure(Context::withTimeout(Context::background(), 60s), recorder.callback(), seams());
    EXPECT_TRUE(runtime) << runtime.error().message();
    return runtime ? *runtime : nullptr;
  }
};

const std::string kReady =
    "CPA Manager Plus ready at http://127.0.0.1:18317/management.html — admin key: cpamp_KEY (copy this to log "
    "in, shown once)";

TEST_F(RuntimeTest, FirstEnableReportsInOrderAndBuildsWhatItCould) {
  struct Case {
    const char* name;
    Install install;
    bool recordStarts;
    bool session;
    std::optional<std::string> resolveError;
    // "@" stands for the bridge's address.
    std::vector<std::string> lines;
    bool record;
    bool tunnel;
  };
  const std::string noSession =
      "Model bridge running at @ (connect Controller by QR to also reach it from a remote Supervisor)";
  const std::string inProgress = "Model bridge running at @; tunnel registration in progress";
  const Case cases[] = {
      {"installs and connects", Install::installs, true, true, std::nullopt,
       {"Model bridge started at @", "fake installer ran", kReady, inProgress, "Model bridge tunnel connected"},
       true, true},
      {"install fails", Install::fails, true, true, std::nullopt,
       {"Model bridge started at @", "CPA Manager Plus install failed: no installer", inProgress,
        "Model bridge tunnel connected"},
       false, true},
      {"tool does not start, no session", Install::alreadyInstalled, false, false, std::nullopt,
       {"Model bridge started at @", "CPA Manager Plus did not start: not answering", noSession}, true, false},
      {"registration skipped", Install::alreadyInstalled, true, true, "gateway says no",
       {"Model bridge started at @", kReady, "Model bridge tunnel registration skipped: gateway says no"}, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install = c.install;
    recordStarts = c.recordStarts;
    installed = false;
    setSession(c.session);
    resolveError = c.resolveError;
    LineRecorder& lines = newRecorder();
    const auto identified = registry.identifyLines().size();
    auto runtime = enable(lines);
    ASSERT_TRUE(runtime);
    ASSERT_TRUE(lines.waitForCount(c.lines.size()));
    const std::string address = runtime->addr();
    std::vector<std::string> want;
    for (auto line : c.lines) {
      if (auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, address);
      want.push_back(line);
    }
    EXPECT_EQ(lines.lines(), want);
    EXPECT_EQ(runtime->cpamp() != nullptr, c.record);
    EXPECT_EQ(runtime->hasTunnel(), c.tunnel);
    EXPECT_EQ(registry.identifyLines().size(), identified + (c.tunnel ? 1 : 0));
    EXPECT_EQ(slot.current(), runtime);
    // The proxy listens a moment after its start.
    EXPECT_TRUE(eventually([&] { return answers(address); }));
    EXPECT_TRUE(slot.stop());
  }
}

// Only a bridge that cannot start or a CPA Manager Plus folder that cannot be made end
// the enable; nothing stays behind in the slot or on the bridge's port.
TEST_F(RuntimeTest, AnEnableFailsOnlyWithoutBridgeOrInstallFolder) {
  reservePort = [] () -> Result<std::uint16_t> { return fail("no ports left"); };
  auto noBridge = slot.ensure(Context::background(), log.callback(), seams());
  ASSERT_FALSE(noBridge);
  EXPECT_EQ(noBridge.error().message(), "start model bridge: reserve model bridge port: no ports left");
  EXPECT_EQ(slot.current(), nullptr);

  reservePort = reserveLoopbackPort;
  auto s = seams();
  s.cpamp.installDir = []() -> Result<fs::path> { return fail("read-only home"); };
  auto noFolder = slot.ensure(Context::background(), log.callback(), s);
  ASSERT_FALSE(noFolder);
  EXPECT_EQ(noFolder.error().message(), "resolve CPAMP install directory: read-only home");
  EXPECT_EQ(slot.current(), nullptr);
  const auto address = startedAddress(log);
  ASSERT_FALSE(address.empty());
  EXPECT_TRUE(eventually([&] { return !answers(address); })) << address;
  EXPECT_EQ(installs, 0);
}

// Enabling again keeps the running bridge: it adds the tunnel once a session has
// appeared, and reports to the newest callback.
TEST_F(RuntimeTest, LaterEnablesOnlyAddTheTunnel) {
  install = Install::installs;
  setSession(false);
  auto first = enable(log);
  ASSERT_TRUE(first);
  const auto address = first->addr();
  ASSERT_TRUE(log.waitFor("Model bridge running at " + address +
                          " (connect Controller by QR to also reach it from a remote Supervisor)"));
  EXPECT_FALSE(first->hasTunnel());

  // Still no session: the same line again, nothing started.
  LineRecorder& again = newRecorder();
  EXPECT_EQ(enable(again), first);
  EXPECT_EQ(again.lines(), std::vector<std::string>{"Model bridge running at " + address +
                                                    " (connect Controller by QR to also reach it from a remote "
                                                    "Supervisor)"});

  setSession(true);
  LineRecorder& later = newRecorder();
  EXPECT_EQ(enable(later), first);
  EXPECT_EQ(first->addr(), address);
  ASSERT_TRUE(later.waitFor("Model bridge tunnel connected"));
  EXPECT_EQ(later.lines(), (std::vector<std::string>{"Model bridge running at " + address +
                                                         "; tunnel registration in progress",
                                                     "Model bridge tunnel connected"}));
  ASSERT_EQ(registry.identifyLines().size(), 1u);
  EXPECT_NE(registry.identifyLines()[0].find("token-1"), std::string::npos);

  LineRecorder& third = newRecorder();
  EXPECT_EQ(enable(third), first);
  EXPECT_EQ(third.lines(), std::vector<std::string>{"Model bridge running at " + address + "; tunnel already started"});
  EXPECT_EQ(registry.controlConnections(), 1u);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(madeRecords().size(), 1u);
}

TEST_F(RuntimeTest, StopEndsTunnelToolAndBridge) {
  EXPECT_FALSE(slot.stop());

  install = Install::alreadyInstalled;
  setSession(true);
  auto runtime = enable(log);
  ASSERT_TRUE(runtime);
  const auto address = runtime->addr();
  ASSERT_TRUE(log.waitFor("Model bridge tunnel connected"));
  ASSERT_EQ(madeRecords().size(), 1u);
  runtime.reset();

  EXPECT_TRUE(slot.stop());
  EXPECT_EQ(slot.current(), nullptr);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.endedControls() == 1; }));
  EXPECT_FALSE(answers(address));
  EXPECT_EQ(madeRecords()[0]->stops, 1);
  // With a context that never ends: an owned child gets its whole stop sequence.
  EXPECT_FALSE(madeRecords()[0]->stopCtxEnds);
  EXPECT_FALSE(slot.stop());

  // A stopped runtime is never reused: the next enable builds everything anew.
  auto next = enable(log);
  ASSERT_TRUE(next);
  EXPECT_TRUE(eventually([&] { return answers(next->addr()); }));
  EXPECT_EQ(madeRecords().size(), 2u);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 2; }));
}

// The second of two overlapping enables waits for the first and then adds nothing.
TEST_F(RuntimeTest, OverlappingEnablesLeaveOneRuntime) {
  install = Install::waitsForRelease;
  setSession(true);
  Result<std::shared_ptr<ModelBridgeRuntime>> first = fail("not run");
  Result<std::shared_ptr<ModelBridgeRuntime>> second = fail("not run");
  LineRecorder& secondLog = newRecorder();
  std::thread a([&] { first = slot.ensure(Context::background(), log.callback(), seams()); });
  waitForInstall();
  std::thread b([&] { second = slot.ensure(Context::background(), secondLog.callback(), seams()); });
  // The second enable is held while the first is still installing.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(secondLog.lines().empty());
  EXPECT_EQ(slot.current(), nullptr);
  release();
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(slot.current(), *first);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(madeRecords().size(), 1u);
  EXPECT_TRUE(secondLog.waitFor("Model bridge running at " + (*first)->addr() + "; tunnel already started"));
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 1; }));
  EXPECT_EQ(registry.controlConnections(), 1u);
  int started = 0;
  for (const auto& line : log.lines()) started += line.starts_with("Model bridge started at ");
  EXPECT_EQ(started, 1);
}

// A waiting enable gives up with its own context.
TEST_F(RuntimeTest, AWaitingEnableEndsWithItsContext) {
  install = Install::waitsForRelease;
  std::thread a([&] { (void)slot.ensure(Context::background(), log.callback(), seams()); });
  waitForInstall();
  auto waited = slot.ensure(Context::withTimeout(Context::background(), 100ms), log.callback(), seams());
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is(ErrorKind::deadlineExceeded)) << waited.error().message();
  release();
  a.join();
  EXPECT_NE(slot.current(), nullptr);
}

// Disabling (or quitting) while an enable is still installing cancels the install and
// stops what the enable built; an enable that was waiting for it builds nothing.
TEST_F(RuntimeTest, StopDuringAnEnableCancelsItAndStopsWhatItBuilt) {
  install = Install::waitsForCancel;
  setSession(true);
  Result<std::shared_ptr<ModelBridgeRuntime>> built = fail("not run");
  Result<std::shared_ptr<ModelBridgeRuntime>> waiting = fail("not run");
  std::thread a([&] { built = slot.ensure(Context::background(), log.callback(), seams()); });
  waitForInstall();
  std::thread b([&] { waiting = slot.ensure(Context::background(), log.callback(), seams()); });
  std::this_thread::sleep_for(100ms);
  const auto address = startedAddress(log);
  ASSERT_FALSE(address.empty());
  EXPECT_TRUE(slot.stop());
  a.join();
  b.join();
  EXPECT_TRUE(installSawCancel);
  EXPECT_EQ(slot.current(), nullptr);
  ASSERT_TRUE(built);
  EXPECT_FALSE((*built)->hasTunnel());
  built = fail("dropped");
  ASSERT_FALSE(waiting);
  EXPECT_TRUE(waiting.error().is(ErrorKind::canceled)) << waiting.error().message();
  EXPECT_TRUE(eventually([&] { return !answers(address); }));
  EXPECT_EQ(registry.controlConnections(), 0u);
  EXPECT_EQ(installs, 1);

  // An enable whose context has already ended builds nothing either.
  auto late = Context::withCancel(Context::background());
  late.cancel();
  auto refused = slot.ensure(late, log.callback(), seams());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::canceled));
  EXPECT_EQ(installs, 1);
}

// A bridge that ended by itself (its port was taken) is replaced by the next enable
// instead of leaving a runtime that can never serve.
TEST_F(RuntimeTest, AnEnableReplacesABridgeThatEnded) {
  install = Install::alreadyInstalled;
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto port = ntohs(addr.sin_port);
  reservePort = [port]() -> Result<std::uint16_t> { return port; };

  auto dead = enable(log);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(eventually([&] { return dead->addr().empty(); }));
  bool ended = false;
  for (const auto& line : log.lines()) ended |= line.starts_with("Model bridge stopped unexpectedly: ");
  EXPECT_TRUE(ended);

  reservePort = reserveLoopbackPort;
  auto fresh = enable(log);
  ::close(taken);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, dead);
  EXPECT_FALSE(fresh->addr().empty());
  EXPECT_EQ(slot.current(), fresh);
  EXPECT_EQ(madeRecords()[0]->stops, 1);
}

}  // namespace
}  // namespace zelko::bridge
