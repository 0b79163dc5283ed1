// The monitor's container question with the stand-in docker on PATH and the stand-in
// engine serving the same containers on a socket: the socket answers when DOCKER_HOST
// names it, and the docker tool is asked only when no socket answers or the settings
// name another engine.
#include <gtest/gtest.h>

#include <signal.h>

#include "common/process.h"
#include "installer/docker.h"
#include "monitor/seams.h"
#include "stand_in_engine/stand_in_engine.h"
#include "support.h"

namespace zelko::monitor {
namespace {

using test::TempDir;
using testsupport::StandInEngine;

class EngineProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.prependPath(ZELKO_TEST_BIN_DIR);
    env_.set("FAKE_DOCKER_STATE", state().string());
    env_.unset("DOCKER_CONTEXT");
    fs::create_directories(state());
  }
  // The variables are restored afterwards, by env_.
  void TearDown() override { (void)installer::dockerSilent({"stop", "devarizarar"}, systemProcessRunner()); }
  fs::path state() const { return dir_.path() / "docker"; }
  int psCalls() const {
    int n = 0;
    for (const auto& line : test::lines(test::slurp(state() / "calls.jsonl"))) {
      if (line.find("\"ps\"") != std::string::npos) ++n;
    }
    return n;
  }
  void runContainer() {
    auto status = installer::dockerSilent(
        {"run", "-d", "--name", "devarizarar", "-p", std::to_string(zelko::testing::freePort()) + ":8090", "img:latest"},
        systemProcessRunner());
    ASSERT_TRUE(status) << status.error().message();
  }

  TempDir dir_;
  zelko::testing::ScopedEnv env_;
};

TEST_F(EngineProbe, TheSocketAnswersWithoutTheDockerTool) {
  StandInEngine engine(dir_.path() / "engine.sock");
  engine.followDockerState(state());
  env_.set("DOCKER_HOST", "unix://" + engine.socket().string());
  const auto seams = defaultMonitorSeams("8090");
  const auto running = [&] { return seams.containerRunning(Context::background()); };

  EXPECT_FALSE(running());
  runContainer();
  const int before = psCalls();
  EXPECT_TRUE(running());
  ASSERT_TRUE(installer::dockerSilent({"stop", "devarizarar"}, systemProcessRunner()));
  EXPECT_FALSE(running());
  EXPECT_EQ(psCalls(), before);
  EXPECT_EQ(engine.requests().size(), 3u);
}

TEST_F(EngineProbe, TheDockerToolAnswersWhenNoSocketDoes) {
  runContainer();
  StandInEngine refusing(dir_.path() / "refusing.sock", StandInEngine::Mode::refuse);
  StandInEngine serving(dir_.path() / "engine.sock");
  serving.followDockerState(state());
  const std::string settings[] = {
      "unix://" + (dir_.path() / "missing.sock").string(),
      "unix://" + refusing.socket().string(),
      "tcp://127.0.0.1:9",  // another engine: only the tool knows how to reach it
  };
  for (const auto& host : settings) {
    env_.set("DOCKER_HOST", host);
    const int before = psCalls();
    EXPECT_TRUE(defaultMonitorSeams("8090").containerRunning(Context::background())) << host;
    EXPECT_EQ(psCalls(), before + 1) << host;
  }
  env_.set("DOCKER_HOST", "unix://" + serving.socket().string());
  env_.set("DOCKER_CONTEXT", "remote");
  const int before = psCalls();
  // DOCKER_HOST wins over DOCKER_CONTEXT, as in the tool.
  EXPECT_TRUE(defaultMonitorSeams("8090").containerRunning(Context::background()));
  EXPECT_EQ(psCalls(), before);
  EXPECT_EQ(serving.requests().size(), 1u);
}

}  // namespace
}  // namespace zelko::monitor
