// The monitor with the stand-in docker on PATH: its health server answers the
// probes, the footer button really stops and starts the container, and the real
// executable starts its login and probing and quits on an interrupt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "common/process.h"
#include "controller/session.h"
#include "monitor/health_dot.h"
#include "installer/docker.h"
#include "support.h"
#include "test_gateway/test_gateway.h"

namespace zelko::monitor {
namespace {

using test::pump;
using test::pumpUntil;
using test::TempDir;

std::uint16_t freePort() {
  testsupport::HttpTestServer probe;
  return probe.port();
}

// A docker state folder with the stand-in first on PATH (for this process and its
// children), scripted through config.json.
class DockerStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.prependPath(ZELKO_TEST_BIN_DIR);
    env_.set("FAKE_DOCKER_STATE", (dir_.path() / "docker").string());
    port_ = std::to_string(freePort());
  }
  // The variables are restored afterwards, by env_.
  void TearDown() override { (void)installer::dockerSilent({"stop", "devarizarar"}, systemProcessRunner()); }
  void configure(const nlohmann::json& config) {
    fs::create_directories(dir_.path() / "docker");
    std::ofstream(dir_.path() / "docker" / "config.json") << config.dump();
  }
  void runContainer() {
    auto status = installer::dockerSilent({"run", "-d", "--name", "devarizarar", "-p", port_ + ":8090", "img:latest"}, systemProcessRunner());
    ASSERT_TRUE(status) << status.error().message();
  }
  void removeContainer() {
    (void)installer::dockerSilent({"stop", "devarizarar"}, systemProcessRunner());
    (void)installer::dockerSilent({"rm", "devarizarar"}, systemProcessRunner());
  }
  MonitorSeams seams() {
    MonitorSeams s = defaultMonitorSeams(port_);
    s.port = port_;
    s.trayAvailable = true;
    s.notify = [](const QString&, const QString&) {};
    s.console = nullptr;
    return s;
  }
  // Probes until the card shows the status (the stand-in's server needs a moment
  // after a start).
  static bool probeUntil(GuiState& state, ServerHealthStatus want) {
    return pumpUntil(
        [&] {
          state.health().refreshHealthStatus();
          pump();
          return state.health().dot()->status() == want;
        },
        std::chrono::seconds(15));
  }

  TempDir dir_;
  zelko::testing::ScopedEnv env_;
  std::string port_;
};

TEST_F(DockerStandIn, HealthCardFollowsTheContainersAnswers) {
  struct Case {
    int code;
    ServerHealthStatus status;
    const char* title;
    const char* detail;
  };
  const Case cases[] = {
      {200, ServerHealthStatus::Healthy, "HEALTHY", "Health check is returning HTTP 200. (200 OK)"},
      {404, ServerHealthStatus::Degraded, "DEGRADED", "Server is reachable but not yet healthy. (404 Not Found)"},
      {502, ServerHealthStatus::Unhealthy, "UNHEALTHY", "Server responded with an error. (502 Bad Gateway)"},
      {503, ServerHealthStatus::Starting, "STARTING",
       "Waiting for the health endpoint to respond. (503 Service Unavailable)"},
  };
  for (const auto& c : cases) {
    configure({{"health", {c.code}}, {"failover", {{"data", {{"phase", "syncing"}, {"rootStatus", 0}}}}}});
    runContainer();
    {
      GuiState state(seams(), QIcon());
      ASSERT_TRUE(probeUntil(state, c.status)) << c.code << ": " << state.health().message()->text().toStdString();
      EXPECT_EQ(state.health().title()->text(), c.title);
      EXPECT_EQ(state.health().message()->text(), c.detail);
      state.health().refreshFailoverStatus();
      pump();
      EXPECT_EQ(state.health().failoverValue()->text(), "Syncing — root down");
    }
    removeContainer();
  }
}

TEST_F(DockerStandIn, FooterButtonStopsAndRestartsTheContainer) {
  configure({{"health", {200}}});
  runContainer();
  GuiState state(seams(), QIcon());
  ASSERT_TRUE(probeUntil(state, ServerHealthStatus::Healthy));
  state.health().refreshFailoverStatus();
  pump();
  EXPECT_EQ(state.health().failoverValue()->text(), "Normal");
  EXPECT_EQ(state.health().serverButton()->text(), "Stop Server");

  state.health().serverButton()->click();
  state.tasks().wait();
  EXPECT_FALSE(installer::containerRunning(systemProcessRunner()));
  ASSERT_TRUE(probeUntil(state, ServerHealthStatus::Stopped));
  EXPECT_EQ(state.health().message()->text(), "Container is not running.");
  EXPECT_EQ(state.health().serverButton()->text(), "Restart Server");
  state.health().refreshFailoverStatus();
  pump();
  EXPECT_EQ(state.health().failoverValue()->text(), "Not reported");

  state.health().serverButton()->click();
  state.tasks().wait();
  EXPECT_TRUE(installer::containerRunning(systemProcessRunner()));
  ASSERT_TRUE(probeUntil(state, ServerHealthStatus::Healthy));
  EXPECT_EQ(state.health().serverButton()->text(), "Stop Server");
}

// The executable itself: the login begins at start-up against the stored session's
// gateway, the health monitor probes through docker, and an interrupt (twice) ends
// it once, with status 0.
TEST_F(DockerStandIn, TheMonitorProgramStartsItsTasksAndQuitsOnInterrupt) {
  configure({{"health", {200}}});
  runContainer();
  testsupport::TestGateway gateway;
  gateway.addAccountWithRole("token-1", "investor");
  const auto config = dir_.path() / "config";
  ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), "token-1",
                                                Env::fromMap({{"XDG_CONFIG_HOME", config.string()},
                                                              {"HOME", dir_.path().string()}})));
  ProcessSpec spec;
  spec.program = ZELKO_CLIENT;
  spec.args = {"monitor", "--port", port_};
  spec.extraEnv = {{"XDG_CONFIG_HOME", config.string()}, {"QT_QPA_PLATFORM", "offscreen"}};
  spec.stdoutMode = OutputMode::capture;
  spec.stderrMode = OutputMode::merge;
  auto process = systemProcessRunner().start(spec);
  ASSERT_TRUE(process) << process.error().message();

  EXPECT_TRUE(gateway.waitForRequests("POST", testsupport::TestGateway::initiatePath, 1, std::chrono::seconds(20)));
  EXPECT_TRUE(gateway.waitForRequests("GET", testsupport::TestGateway::mePath, 1, std::chrono::seconds(20)));
  // Probing runs once a second, each time through `docker ps`.
  auto psCalls = [&] {
    int n = 0;
    for (const auto& line : test::lines(test::slurp(dir_.path() / "docker" / "calls.jsonl"))) {
      if (line.find("\"ps\"") != std::string::npos) ++n;
    }
    return n;
  };
  EXPECT_TRUE(pumpUntil([&] { return psCalls() >= 4; }, std::chrono::seconds(20)));

  ::kill((*process)->pid(), SIGINT);
  ::kill((*process)->pid(), SIGINT);
  auto done = (*process)->wait(Context::withTimeout(Context::background(), std::chrono::seconds(30)));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->exitCode, 0) << done->out;
}

}  // namespace
}  // namespace zelko::monitor
