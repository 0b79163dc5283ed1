// A first enable with the real CPA Manager Plus library, run by the real bash: every
// line in order, the tool started and ended with the runtime, the marker skipping a
// second install, and a failed download that leaves the bridge and tunnel running.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "bridge_runtime/runtime_slot.h"
#include "net/http_client.h"
#include "stand_in_cpamp/installer_server.h"
#include "test_support/eventually.h"
#include "test_support/files.h"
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

bool answers(int port) { return zelko::testing::loopbackAnswers(port); }

using zelko::testing::slurp;

class FirstEnable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    caDir_ = new TempDir("bridge-runtime-ca");
    ca_ = new zelko::testing::TestCA(zelko::testing::makeTestCA(caDir_->path().string()));
  }
  static void TearDownTestSuite() {
    delete ca_;
    delete caDir_;
  }

  void SetUp() override {
    ASSERT_EQ(ca_->error, "");
    server = std::make_unique<zelko::testing::InstallerServer>(ca_->certFile, ca_->keyFile);
    tool.installer.url = server->url("/install-cpamp.sh");
    tool.installer.sha256.clear();
    net::HttpClientOptions options;
    options.caFile = ca_->caFile;
    tool.http = net::newCurlHttpClient(options);
    tool.port = zelko::testing::freePort();
    tool.healthTimeout = 2s;
    tool.startWait = 10s;
    tool.startPoll = 50ms;
    tool.stopGrace = 5s;
    tool.killPoll = 50ms;
    tool.pkillPause = 100ms;
  }

  void serveInstaller() {
    zelko::testing::InstallerScript script;
    script.port = tool.port;
    server->answer("/install-cpamp.sh", {200, "OK", zelko::testing::installerScript(script)});
  }

  RuntimeSeams seams() {
    RuntimeSeams s;
    s.model.env = &env;
    s.cpamp = defaultCPAMPFunctions(&env, tool);
    s.loadSession = [] { return Result<controller::ControllerSession>({"https://gateway.test", "token-1"}); };
    s.resolveTunnel = [this](const Context&, const std::string&, const std::string& token,
                             const std::string& localAddr) -> Result<TunnelBridgeConfig> {
      return TunnelBridgeConfig{registry.controlAddr(), registry.relayAddr(), "wallet-1", token, localAddr};
    };
    return s;
  }

  fs::path installDir() const { return home.path() / "zelko-client" / "cpamp"; }

  static inline TempDir* caDir_ = nullptr;
  static inline zelko::testing::TestCA* ca_ = nullptr;
  TempDir home{"bridge-runtime-home"};
  Env env = Env::fromMap({{"XDG_CONFIG_HOME", home.path().string()}, {"HOME", home.path().string()}});
  std::unique_ptr<zelko::testing::InstallerServer> server;
  cpamp::CPAMPSeams tool;
  TunnelRegistry registry;
  ModelBridgeRuntimeSlot slot;
};

TEST_F(FirstEnable, ReportsEveryStepInOrderAndTheToolEndsWithTheRuntime) {
  serveInstaller();
  LineRecorder lines(20s);
  auto runtime = slot.ensure(Context::withTimeout(Context::background(), 120s), lines.callback(), seams());
  ASSERT_TRUE(runtime) << runtime.error().message();
  ASSERT_TRUE(lines.waitForCount(7)) << ::testing::PrintToString(lines.lines());
  const auto address = (*runtime)->addr();
  const auto key = slurp(installDir() / "secrets" / "cpamp-admin-key");
  ASSERT_EQ(key.size(), 38u);
  const std::vector<std::string> want = {
      "Model bridge started at " + address,
      "Downloading CPA Manager Plus installer…",
      "Installing CPA Manager Plus (native, pointed at this desktop's model bridge)…",
      "CPA Manager Plus installed.",
      "CPA Manager Plus ready at http://127.0.0.1:" + std::to_string(tool.port) + "/management.html — admin key: " +
          key + " (copy this to log in, shown once)",
      "Model bridge running at " + address + "; tunnel registration in progress",
      "Model bridge tunnel connected",
  };
  EXPECT_EQ(lines.lines(), want);
  EXPECT_EQ((*runtime)->cpampAdminKey(), key);
  ASSERT_NE((*runtime)->cpamp(), nullptr);
  EXPECT_TRUE((*runtime)->cpamp()->Running());
  EXPECT_TRUE(answers(tool.port));

  // Stopping ends the tool this runtime started.
  runtime = fail("dropped");
  EXPECT_TRUE(slot.stop());
  EXPECT_TRUE(eventually([&] { return !answers(tool.port); }, 15s));

  // The marker skips the installer on the next enable; the tool starts again and the
  // key is not shown differently.
  LineRecorder again(20s);
  auto next = slot.ensure(Context::withTimeout(Context::background(), 120s), again.callback(), seams());
  ASSERT_TRUE(next) << next.error().message();
  ASSERT_TRUE(again.waitFor("Model bridge tunnel connected"));
  EXPECT_EQ(server->hits("/install-cpamp.sh"), 1);
  EXPECT_EQ(again.lines().at(1), want[4]);
  next = fail("dropped");
  EXPECT_TRUE(slot.stop());
}

TEST_F(FirstEnable, AFailedDownloadLeavesBridgeAndTunnelRunning) {
  LineRecorder lines(20s);
  auto runtime = slot.ensure(Context::withTimeout(Context::background(), 120s), lines.callback(), seams());
  ASSERT_TRUE(runtime) << runtime.error().message();
  ASSERT_TRUE(lines.waitFor("Model bridge tunnel connected")) << ::testing::PrintToString(lines.lines());
  const auto address = (*runtime)->addr();
  const std::vector<std::string> want = {
      "Model bridge started at " + address,
      "Downloading CPA Manager Plus installer…",
      "Cleaning up failed CPA Manager Plus install…",
      "CPA Manager Plus install failed: download CPAMP installer: unexpected status 404 Not Found",
      "Model bridge running at " + address + "; tunnel registration in progress",
      "Model bridge tunnel connected",
  };
  EXPECT_EQ(lines.lines(), want);
  EXPECT_EQ((*runtime)->cpamp(), nullptr);
  EXPECT_FALSE(fs::exists(installDir()));
  runtime = fail("dropped");
  EXPECT_TRUE(slot.stop());
}

}  // namespace
}  // namespace zelko::bridge
