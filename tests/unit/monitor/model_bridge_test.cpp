// The model bridge section in a whole monitor: the start-up enable, the three buttons
// against the stand-in tunnel registry and test gateway, quitting from the tray, and
// enables that overlap.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>

#include "bridge_runtime/runtime_slot.h"
#include "controller/session.h"
#include "monitor/gui.h"
#include "support.h"
#include "test_gateway/test_gateway.h"
#include "test_support/loopback.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::monitor {
namespace {

using namespace std::chrono_literals;
using test::Harness;
using test::pump;
using test::pumpUntil;
using testsupport::TunnelRegistry;

bool answers(const std::string& address) {
  if (address.empty()) return false;
  return zelko::testing::loopbackAnswers(std::stoi(address.substr(address.rfind(':') + 1)));
}

std::string noSessionLine(const std::string& address) {
  return "Model bridge running at " + address + " (connect Controller by QR to also reach it from a remote Supervisor)";
}

// A CPA Manager Plus record that the test switches on and off.
class StandInTool final : public bridge::CPAMPRecord {
 public:
  explicit StandInTool(std::shared_ptr<std::atomic<bool>> answering) : answering_(std::move(answering)) {}
  Status Start(const Context&) override {
    if (!*answering_) return fail("not answering");
    running_ = true;
    return {};
  }
  Status Stop(const Context&) override {
    running_ = false;
    return {};
  }
  bool Running() override { return running_; }
  std::string URL() override { return "http://127.0.0.1:18317/management.html"; }

 private:
  std::shared_ptr<std::atomic<bool>> answering_;
  std::atomic<bool> running_{false};
};

// A monitor whose bridge reaches the test gateway and the stand-in registry; CPA
// Manager Plus is the real library pointed at nothing, or a stand-in.
class ModelBridgeMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    gateway.addAccountWithRole("token-1", "investor");
    tunnelEnv = std::make_unique<Env>(Env::fromMap({{"TUNNEL_REGISTRY_CONTROL_PORT", std::to_string(registry.controlPort())},
                                                    {"TUNNEL_REGISTRY_PUBLIC_RELAY_PORT", std::to_string(registry.relayPort())}}));
    const Env* e = tunnelEnv.get();
    h.seams.bridgeRuntime.resolveTunnel = [e](const Context& ctx, const std::string& url, const std::string& token,
                                              const std::string& localAddr) {
      return bridge::resolveTunnelBridgeConfig(ctx, url, token, localAddr, net::defaultHttpClient(), *e);
    };
    auto ports = reservations;
    h.seams.bridgeRuntime.model.reservePort = [ports] {
      ++*ports;
      return bridge::reserveLoopbackPort();
    };
  }
  void TearDown() override {
    state.reset();
    EXPECT_EQ(bridge::modelBridgeRuntimeSlot().current(), nullptr) << "the monitor left a runtime behind";
  }

  void saveSession() { ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), "token-1", *h.env)); }
  // CPA Manager Plus installed, with a tool that answers while the flag is set.
  void useStandInTool() {
    auto answering = toolAnswers;
    auto& f = h.seams.bridgeRuntime.cpamp;
    const auto dir = h.config / "zelko-client" / "cpamp";
    f.installDir = [dir]() -> Result<fs::path> {
      fs::create_directories(dir);
      return dir;
    };
    f.ensureAdminKey = [](const fs::path&) -> Result<std::string> { return std::string("cpamp_KEY"); };
    f.installed = [](const fs::path&) { return true; };
    f.install = [](const Context&, const fs::path&, const std::string&, const std::string&,
                   const bridge::StatusCallback&) -> Status { return {}; };
    f.newProcess = [answering](const fs::path&) -> std::shared_ptr<bridge::CPAMPRecord> {
      return std::make_shared<StandInTool>(answering);
    };
  }
  QString label() const { return state->bridge().status()->text(); }
  bool labelBecomes(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return pumpUntil([&] { return label() == QString::fromStdString(text); }, limit);
  }
  std::shared_ptr<bridge::ModelBridgeRuntime> runtime() const { return bridge::modelBridgeRuntimeSlot().current(); }
  QPushButton* button(const char* text) const {
    for (auto* b : state->window()->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    ADD_FAILURE() << "no button " << text;
    return nullptr;
  }
  // Presses the button once it can be pressed (it follows the bridge's state).
  void click(const char* text) {
    auto* b = button(text);
    if (b == nullptr) return;
    EXPECT_TRUE(pumpUntil([&] { return b->isEnabled(); }, 10s)) << text << ": " << b->toolTip().toStdString();
    b->click();
  }

  testsupport::TestGateway gateway;
  TunnelRegistry registry;
  std::unique_ptr<Env> tunnelEnv;
  std::shared_ptr<std::atomic<int>> reservations = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> toolAnswers = std::make_shared<std::atomic<bool>>(true);
  Harness h;
  std::unique_ptr<GuiState> state;
};

// Enabled at start without a session (the real CPA Manager Plus library has no
// installer to reach); connecting the Controller and pressing Enable adds the tunnel
// to the same bridge; Disable stops it all, and says so when there is nothing left.
TEST_F(ModelBridgeMonitor, EnableAtStartThenTunnelThenDisable) {
  state = h.build();
  EXPECT_EQ(label(), "Starting the model bridge and CPA Manager Plus…");
  state->start();
  ASSERT_TRUE(pumpUntil([&] { return runtime() != nullptr; }, 30s));
  const auto first = runtime();
  const auto address = first->addr();
  ASSERT_TRUE(labelBecomes(noSessionLine(address))) << label().toStdString();
  EXPECT_EQ(first->cpamp(), nullptr);
  EXPECT_TRUE(answers(address));
  EXPECT_EQ(registry.controlConnections(), 0u);

  saveSession();
  click("Enable Model Bridge");
  EXPECT_EQ(label(), "Starting model bridge…");
  ASSERT_TRUE(labelBecomes("Model bridge tunnel connected")) << label().toStdString();
  EXPECT_EQ(runtime(), first);
  EXPECT_EQ(first->addr(), address);
  EXPECT_EQ(*reservations, 1);
  ASSERT_EQ(registry.identifyLines().size(), 1u);
  EXPECT_NE(registry.identifyLines()[0].find("wallet-1"), std::string::npos);

  click("Disable Model Bridge");
  EXPECT_EQ(label(), "Stopping model bridge…");
  ASSERT_TRUE(labelBecomes("Model bridge stopped."));
  EXPECT_EQ(runtime(), nullptr);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.endedControls() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return !answers(address); }));

  // Nothing left to disable: the button says so instead of acting.
  ASSERT_TRUE(pumpUntil([&] { return !button("Disable Model Bridge")->isEnabled(); }));
  EXPECT_EQ(button("Disable Model Bridge")->toolTip(), "The model bridge is not running.");
  EXPECT_FALSE(button("Open CPA Manager")->isEnabled());
  state->bridge().disableModelBridge();
  ASSERT_TRUE(labelBecomes("Model bridge is not running."));
}

TEST_F(ModelBridgeMonitor, OpenNeedsARunningTool) {
  useStandInTool();
  // The recorder renames its record into place: a test that sees the file sees it whole.
  h.recordingStandIn("xdg-open", h.dir.path() / "url");
  state = h.build();
  const std::string notRunning = "CPA Manager Plus is not running yet.";

  // No runtime: nothing to open, and the button says why.
  EXPECT_FALSE(button("Open CPA Manager")->isEnabled());
  EXPECT_EQ(button("Open CPA Manager")->toolTip(),
            "CPA Manager Plus runs with the model bridge: enable the model bridge first.");
  state->bridge().openCPAManager();
  ASSERT_TRUE(labelBecomes(notRunning));

  // A tool that does not answer: the runtime keeps its record, not running.
  *toolAnswers = false;
  click("Enable Model Bridge");
  ASSERT_TRUE(pumpUntil([&] { return runtime() && label().startsWith("Model bridge running at"); }, 30s));
  state->bridge().setModelBridgeStatus("before");
  click("Open CPA Manager");
  ASSERT_TRUE(labelBecomes(notRunning));
  click("Disable Model Bridge");
  ASSERT_TRUE(labelBecomes("Model bridge stopped."));

  // An answering tool opens in the browser; the line stays as it was.
  *toolAnswers = true;
  click("Enable Model Bridge");
  ASSERT_TRUE(pumpUntil([&] { return runtime() && label().startsWith("Model bridge running at"); }, 30s));
  state->bridge().setModelBridgeStatus("before");
  click("Open CPA Manager");
  ASSERT_TRUE(pumpUntil([&] { return fs::exists(h.dir.path() / "url"); }));
  EXPECT_EQ(zelko::testing::readRecorded(h.dir.path() / "url"),
            std::vector<std::string>{"http://127.0.0.1:18317/management.html"});
  state->tasks().wait();
  pump();
  EXPECT_EQ(label(), "before");

  // Without a browser launcher the line says why.
  fs::remove(h.bin / "xdg-open");
  click("Open CPA Manager");
  ASSERT_TRUE(pumpUntil([&] { return label().startsWith("Could not open CPA Manager Plus: "); }));
  EXPECT_TRUE(label().contains("xdg-open")) << label().toStdString();
}

// The start-up enable and a click while it is still installing: one bridge, one
// tunnel, and the click's enable ends on the running bridge.
TEST_F(ModelBridgeMonitor, OverlappingEnablesLeaveOneRuntime) {
  useStandInTool();
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  h.seams.bridgeRuntime.cpamp.install = [gate](const Context&, const fs::path&, const std::string&,
                                               const std::string&, const bridge::StatusCallback&) -> Status {
    std::unique_lock lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    return {};
  };
  saveSession();
  state = h.build();
  state->start();
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, 30s, [&] { return gate->entered; }));
  }
  click("Enable Model Bridge");
  click("Enable Model Bridge");
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 1; }, 30s));
  // Let the clicks' enables finish: each ends on the bridge that is already running.
  ASSERT_TRUE(pumpUntil([&] {
    return label() == "Model bridge tunnel connected" || label().endsWith("; tunnel already started");
  }));
  pump();
  std::this_thread::sleep_for(300ms);
  pump();
  ASSERT_NE(runtime(), nullptr);
  EXPECT_FALSE(label().startsWith("Model bridge failed to start")) << label().toStdString();
  EXPECT_EQ(*reservations, 1);
  EXPECT_EQ(registry.controlConnections(), 1u);
}

// "Quit Monitor" ends the event loop; the runtime is stopped after it: the registry
// sees the control connection close and the bridge's port stops answering.
TEST_F(ModelBridgeMonitor, QuittingFromTheTrayStopsTheRuntime) {
  saveSession();
  h.seams.quitApp = nullptr;  // the real quit: the event loop ends
  state = h.build();
  ASSERT_NE(state->tray(), nullptr);
  QAction* quit = nullptr;
  for (auto* action : state->tray()->menu()->actions()) {
    if (action->text() == "Quit Monitor") quit = action;
  }
  ASSERT_NE(quit, nullptr);
  std::string address;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (registry.identifyLines().size() == 1 && runtime()) {
      address = runtime()->addr();
      poll.stop();
      quit->trigger();
    }
  });
  poll.start(20);
  // However the test goes, the loop ends.
  QTimer::singleShot(60s, [] { QCoreApplication::exit(1); });
  runMonitor(*state);
  ASSERT_FALSE(address.empty()) << "the tunnel never registered";
  EXPECT_EQ(runtime(), nullptr);
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.endedControls() == 1; }));
  EXPECT_TRUE(pumpUntil([&] { return !answers(address); }));
}

}  // namespace
}  // namespace zelko::monitor
