// Waiting for the Docker engine, and Docker Desktop's place on Windows.
#include <gtest/gtest.h>

#include "test_support/deploy_fixture.h"
#include "installer/docker.h"
#include "platform/docker_tool.h"

namespace zelko::installer {
namespace {

using namespace zelko::testing;
using namespace server;

using namespace std::chrono_literals;

class DockerWait : public DeployFixture {
 protected:
  void SetUp() override {
    env.prependPath(ZELKO_TEST_BIN_DIR);
    env.set("FAKE_DOCKER_STATE", (dir / "state").string());
    fs::create_directories(dir / "state");
  }
  int infoCalls() const {
    int n = 0;
    std::istringstream lines(slurp(dir / "state" / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) n += line.find("[\"docker\", \"info\"]") != std::string::npos;
    return n;
  }
  ScopedEnv env;
};

TEST_F(DockerWait, EngineDownProbesEveryTwoSecondsThenFails) {
  spit(dir / "state" / "config.json", R"({"engine": "down"})");
  auto st = waitForDocker(5s, s);
  ASSERT_FALSE(st);
  // The last probe's answer from docker says why.
  EXPECT_EQ(st.error().message(),
            "docker not ready after 5s: exit status 1: Cannot connect to the Docker daemon at "
            "unix:///var/run/docker.sock. Is the docker daemon running?");
  EXPECT_TRUE(platform::engineUnreachable(st.error()));
  EXPECT_FALSE(containerFound(false, s));
  EXPECT_EQ(infoCalls(), 3);  // at 0, 2 and 4 seconds
  EXPECT_FALSE(containerExists(s));
  EXPECT_FALSE(containerRunning(s));
}

TEST_F(DockerWait, EngineComingUpEndsTheWait) {
  spit(dir / "state" / "config.json", R"({"engine_down_infos": 2})");
  const auto start = clock.now();
  ASSERT_TRUE(waitForDocker(90s, s));
  EXPECT_EQ(infoCalls(), 3);
  EXPECT_EQ(clock.now() - start, 4s);
}

TEST_F(DockerWait, MissingToolIsReported) {
  ScopedEnv path;
  path.set("PATH", (dir / "empty").string());
  auto st = checkDockerInstalled(s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "'docker' binary not found on PATH");
}

TEST(DockerDesktop, FallsBackToTheThirtyTwoBitFolder) {
  auto env = Env::fromMap({{"ProgramFiles", "C:\\Program Files"}, {"ProgramFiles(x86)", "C:\\Program Files (x86)"}});
  EXPECT_EQ(windowsDockerDesktopPath(env, [](const std::string&) { return false; }),
            "C:\\Program Files (x86)\\Docker\\Docker\\Docker Desktop.exe");
  EXPECT_EQ(windowsDockerDesktopPath(env, [](const std::string&) { return true; }),
            "C:\\Program Files\\Docker\\Docker\\Docker Desktop.exe");
}

}  // namespace
}  // namespace zelko::installer
