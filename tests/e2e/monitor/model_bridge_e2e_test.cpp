// The real monitor program with a stored Controller session: it enables the model
// bridge by itself at start (the tunnel registers at the stand-in registry), and the
// first terminate signal ends it with the runtime stopped: the registry sees the control
// connection close and the bridge's port stops answering.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>

#include "common/process.h"
#include "controller/session.h"
#include "support.h"
#include "test_gateway/test_gateway.h"
#include "test_support/loopback.h"
#include "tunnel_registry/tunnel_registry.h"

namespace zelko::monitor {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::TempDir;
using testsupport::TunnelRegistry;

bool answers(int port) { return zelko::testing::loopbackAnswers(port); }

// The port the bridge's configuration file gives its proxy, or 0.
int bridgePort(const fs::path& config) {
  std::smatch m;
  const std::string text = test::slurp(config / "zelko-client" / "model-bridge" / "config.yaml");
  static const std::regex port(R"((^|\n)port: (\d+))");
  return std::regex_search(text, m, port) ? std::stoi(m[2]) : 0;
}

TEST(ModelBridgeProgram, EnablesAtStartAndTheFirstTerminateStopsIt) {
  TempDir dir;
  testsupport::TestGateway gateway;
  gateway.addAccountWithRole("token-1", "investor");
  TunnelRegistry registry;
  const auto config = dir.path() / "config";
  const auto bin = dir.path() / "bin";
  fs::create_directories(bin);
  ASSERT_TRUE(controller::saveControllerSession(
      gateway.baseURL(), "token-1", Env::fromMap({{"XDG_CONFIG_HOME", config.string()}, {"HOME", dir.path().string()}})));

  ProcessSpec spec;
  spec.program = ZELKO_CLIENT;
  spec.args = {"monitor", "--port", std::to_string(zelko::testing::freePort())};
  // No docker on PATH: the health card says so and nothing else depends on it.
  spec.extraEnv = {{"XDG_CONFIG_HOME", config.string()},
                   {"HOME", dir.path().string()},
                   {"PATH", bin.string() + ":/usr/bin:/bin"},
                   {"QT_QPA_PLATFORM", "offscreen"},
                   {"TUNNEL_REGISTRY_CONTROL_PORT", std::to_string(registry.controlPort())},
                   {"TUNNEL_REGISTRY_PUBLIC_RELAY_PORT", std::to_string(registry.relayPort())}};
  spec.stdoutMode = OutputMode::capture;
  spec.stderrMode = OutputMode::merge;
  auto process = systemProcessRunner().start(spec);
  ASSERT_TRUE(process) << process.error().message();

  ASSERT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.identifyLines().size() == 1; }, 60s));
  EXPECT_NE(registry.identifyLines()[0].find("wallet-1"), std::string::npos) << registry.identifyLines()[0];
  const int port = bridgePort(config);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(answers(port));

  ::kill((*process)->pid(), SIGTERM);
  auto done = (*process)->wait(Context::withTimeout(Context::background(), 30s));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->exitCode, 0) << done->out;
  EXPECT_TRUE(registry.waitUntil([](const TunnelRegistry& r) { return r.endedControls() == 1; }));
  EXPECT_FALSE(answers(port));
  EXPECT_EQ(registry.controlConnections(), 1u);
}

}  // namespace
}  // namespace zelko::monitor
