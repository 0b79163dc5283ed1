// Servers that never stop answering: the health probes read no body, JSON answers
// stop at 1 MiB, and the commands and the monitor stay within their time and memory.
#include <gtest/gtest.h>

#include "bounded_child.h"
#include "docker_stand_in.h"
#include "test_gateway/flood_answers.h"
#include "test_gateway/http_test_server.h"

namespace zelko::hostile {
namespace {

using namespace std::chrono_literals;
using testsupport::Flood;
using testsupport::floodAnswer;
using testsupport::HttpTestServer;
using zelko::testing::TempDir;

TEST(FloodingServer, StatusReadsNoBodyFromTheHealthEndpoint) {
  TempDir dir{"zelko-hostile"};
  DockerStandIn docker(dir.path());
  docker.runContainer();
  struct Case {
    Flood flood;
    const char* health;  // the status line's health field
  };
  const Case cases[] = {
      {Flood::gzip, "health    : OK\n"},
      {Flood::plain, "health    : OK\n"},
      {Flood::trickle, "health    : OK\n"},
      {Flood::headers, "health    : unreachable (GET \"http://localhost:"},
  };
  for (const auto& c : cases) {
    HttpTestServer server;
    server.routeTakeover("GET", "/health", floodAnswer(c.flood, 200, "text/plain"));
    auto env = docker.env();
    env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    const auto got = runBounded({ZELKO_CLIENT, "status", "--port", std::to_string(server.port())}, env, dir.path(), 30s);
    const auto what = std::to_string(int(c.flood));
    EXPECT_FALSE(got.hitLimit) << what;
    EXPECT_EQ(got.exitCode, 0) << what << ": " << got.err;
    EXPECT_NE(got.out.find(c.health), std::string::npos) << what << ": " << got.out;
    EXPECT_LT(got.peakKiB, kCommandLinePeakKiB) << what;
  }
}

// The first probe runs before the window shows and the loop then probes every
// second: a gzip bomb on the health port and an endless failover answer leave it
// probing, small, and quick to quit.
TEST(FloodingServer, MonitorKeepsProbingAndQuitsOnSigterm) {
  if (!ZELKO_MONITOR_BUILT) GTEST_SKIP() << "this build has no monitor";
  TempDir dir{"zelko-hostile"};
  DockerStandIn docker(dir.path());
  docker.runContainer();
  HttpTestServer server;
  server.routeTakeover("GET", "/health", floodAnswer(Flood::gzip, 200, "text/plain"));
  server.routeTakeover("GET", "/api/v1/monitor/root-failover", floodAnswer(Flood::plain));
  auto env = docker.env();
  env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
  env["QT_QPA_PLATFORM"] = "offscreen";
  BoundedChild monitor({ZELKO_CLIENT, "monitor", "--port", std::to_string(server.port())}, env, dir.path());
  EXPECT_TRUE(server.waitForRequests("GET", "/health", 3, 30s));
  EXPECT_TRUE(server.waitForRequests("GET", "/api/v1/monitor/root-failover", 1, 30s));
  monitor.signal(SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  const auto got = monitor.finish(30s);
  EXPECT_FALSE(got.hitLimit) << got.err;
  EXPECT_EQ(got.exitCode, 0) << got.err;
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
  EXPECT_LT(got.peakKiB, kMonitorPeakKiB);
}

}  // namespace
}  // namespace zelko::hostile
