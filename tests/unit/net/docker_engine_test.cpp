// The container question asked of the engine's socket, against the stand-in engine,
// and the fall-back to the docker tool.
#include "net/docker_engine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "stand_in_engine/stand_in_engine.h"
#include "test_support/temp_dir.h"

namespace zelko::net {
namespace {

using namespace std::chrono_literals;
using testsupport::EngineContainer;
using testsupport::StandInEngine;
using Mode = StandInEngine::Mode;

constexpr const char* kName = "devarizarar";

TEST(DockerEngine, AnswersFromTheListWithTheExactNameAndRunningState) {
  struct Case {
    const char* what;
    std::vector<EngineContainer> containers;
    EngineAnswer want;
  };
  const Case cases[] = {
      {"running", {{kName, "running"}}, EngineAnswer::running},
      {"exited", {{kName, "exited"}}, EngineAnswer::notRunning},
      {"none", {}, EngineAnswer::notRunning},
      {"only a longer name runs", {{"devarizarar-old", "running"}, {"old-devarizarar", "running"}},
       EngineAnswer::notRunning},
      {"among others", {{"web", "running"}, {kName, "running"}}, EngineAnswer::running},
      {"older engine's capitals", {{kName, "Running"}}, EngineAnswer::running},
      {"paused", {{kName, "paused"}}, EngineAnswer::notRunning},
  };
  zelko::testing::TempDir dir;
  StandInEngine engine(dir / "docker.sock");
  for (const auto& c : cases) {
    engine.setContainers(c.containers);
    EXPECT_EQ(askEngineContainerRunning(defaultHttpClient(), Context::background(), engine.socket().string(), kName),
              c.want)
        << c.what;
  }
  // The engine narrows the list itself: running containers, the anchored name.
  const auto seen = engine.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], "/containers/json?filters=%7B%22name%22%3A%5B%22%5Edevarizarar%24%22%5D%7D");
}

// What each kind of socket gives, and whether the docker tool is asked after it.
TEST(DockerEngine, FallsBackToTheToolOnlyWhenNoSocketAnswers) {
  struct Case {
    const char* what;
    std::optional<Mode> mode;  // nullopt: no socket file at all
    EngineAnswer answer;
    bool toolAsked;
  };
  const Case cases[] = {
      {"engine lists it running", Mode::serve, EngineAnswer::running, false},
      {"engine fails the question", Mode::error, EngineAnswer::notRunning, false},
      {"missing socket", std::nullopt, EngineAnswer::noAnswer, true},
      {"refused", Mode::refuse, EngineAnswer::noAnswer, true},
      {"hangs past the time limit", Mode::hang, EngineAnswer::noAnswer, true},
      {"not HTTP", Mode::garbage, EngineAnswer::noAnswer, true},
      {"not a container list", Mode::notAList, EngineAnswer::noAnswer, true},
      {"list past the body cap", Mode::huge, EngineAnswer::noAnswer, true},
  };
  for (const auto& c : cases) {
    zelko::testing::TempDir dir;
    const auto path = dir / "docker.sock";
    std::optional<StandInEngine> engine;
    if (c.mode) {
      engine.emplace(path, *c.mode);
      engine->setContainers({{kName, "running"}});
    }
    EXPECT_EQ(askEngineContainerRunning(defaultHttpClient(), Context::background(), path.string(), kName, 300ms),
              c.answer)
        << c.what;
    int toolCalls = 0;
    const auto askTool = [&] {
      ++toolCalls;
      return true;  // the tool says it runs: only its word can make the answer true here
    };
    const bool running =
        containerRunningViaEngine(defaultHttpClient(), Context::background(), {path.string()}, kName, askTool, 300ms);
    EXPECT_EQ(toolCalls, c.toolAsked ? 1 : 0) << c.what;
    EXPECT_EQ(running, c.answer == EngineAnswer::running || c.toolAsked) << c.what;
  }
}

TEST(DockerEngine, TheFirstSocketThatAnswersDecides) {
  zelko::testing::TempDir dir;
  StandInEngine refusing(dir / "rootless.sock", Mode::refuse);
  StandInEngine serving(dir / "system.sock");
  serving.setContainers({{kName, "exited"}});
  int toolCalls = 0;
  const bool running = containerRunningViaEngine(
      defaultHttpClient(), Context::background(), {refusing.socket().string(), serving.socket().string()}, kName, [&] {
        ++toolCalls;
        return true;
      });
  EXPECT_FALSE(running);
  EXPECT_EQ(toolCalls, 0);
  EXPECT_EQ(serving.requests().size(), 1u);
}

// A monitor that is ending waits for no socket and starts no tool.
TEST(DockerEngine, AnEndedContextAsksNobody) {
  zelko::testing::TempDir dir;
  StandInEngine hanging(dir / "docker.sock", Mode::hang);
  Context ctx = Context::withCancel(Context::background());
  ctx.cancel();
  EXPECT_EQ(askEngineContainerRunning(defaultHttpClient(), ctx, hanging.socket().string(), kName, 60s),
            EngineAnswer::noAnswer);
  int toolCalls = 0;
  EXPECT_FALSE(containerRunningViaEngine(defaultHttpClient(), ctx, {hanging.socket().string()}, kName, [&] {
    ++toolCalls;
    return true;
  }));
  EXPECT_EQ(toolCalls, 0);
}

TEST(DockerEngine, WithoutSocketsOnlyTheToolIsAsked) {
  for (const bool toolSays : {true, false}) {
    EXPECT_EQ(containerRunningViaEngine(defaultHttpClient(), Context::background(), {}, kName, [&] { return toolSays; }),
              toolSays);
  }
}

// The sockets the docker tool itself would use, or none where only the tool can say.
TEST(DockerEngine, SocketsFollowTheToolsSettings) {
  zelko::testing::TempDir dir;
  const auto runtime = dir / "run";
  const auto home = dir / "home";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(home / ".docker");
  std::filesystem::create_directories(dir / "other-config");
  std::ofstream(dir / "other-config" / "config.json") << R"({"auths":{},"currentContext":"desktop-linux"})";
  std::filesystem::create_directories(dir / "default-config");
  std::ofstream(dir / "default-config" / "config.json") << R"({"currentContext":"default"})";
  std::filesystem::create_directories(dir / "bad-config");
  std::ofstream(dir / "bad-config" / "config.json") << "{not json";
  const std::string rootless = (runtime / "docker.sock").string();
  const std::string systemSocket = "/var/run/docker.sock";
  using Vars = std::map<std::string, std::string, std::less<>>;

  struct Case {
    const char* what;
    Vars vars;
    bool rootlessExists;
    OsFamily os;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing set", {}, false, OsFamily::linux, {systemSocket}},
      {"rootless engine first", {{"XDG_RUNTIME_DIR", runtime.string()}}, true, OsFamily::linux,
       {rootless, systemSocket}},
      {"no rootless socket", {{"XDG_RUNTIME_DIR", runtime.string()}}, false, OsFamily::linux, {systemSocket}},
      {"DOCKER_HOST socket only", {{"DOCKER_HOST", "unix:///srv/engine.sock"}, {"XDG_RUNTIME_DIR", runtime.string()}},
       true, OsFamily::macos, {"/srv/engine.sock"}},
      {"DOCKER_HOST over TCP", {{"DOCKER_HOST", "tcp://10.0.0.2:2376"}}, false, OsFamily::linux, {}},
      {"DOCKER_HOST over SSH", {{"DOCKER_HOST", "ssh://me@box"}}, false, OsFamily::linux, {}},
      {"DOCKER_HOST unix without a path", {{"DOCKER_HOST", "unix://"}}, false, OsFamily::linux, {}},
      {"another context", {{"DOCKER_CONTEXT", "remote"}}, false, OsFamily::linux, {}},
      {"the default context", {{"DOCKER_CONTEXT", "default"}}, false, OsFamily::linux, {systemSocket}},
      {"context chosen in config.json", {{"DOCKER_CONFIG", (dir / "other-config").string()}}, false,
       OsFamily::linux, {}},
      {"DOCKER_CONTEXT overrides config.json",
       {{"DOCKER_CONFIG", (dir / "other-config").string()}, {"DOCKER_CONTEXT", "default"}}, false, OsFamily::linux,
       {systemSocket}},
      {"default context in config.json", {{"DOCKER_CONFIG", (dir / "default-config").string()}}, false,
       OsFamily::linux, {systemSocket}},
      {"unreadable config.json", {{"DOCKER_CONFIG", (dir / "bad-config").string()}}, false, OsFamily::linux, {}},
      {"config.json under HOME", {{"HOME", home.string()}}, false, OsFamily::linux, {systemSocket}},
      {"Windows: the named pipe", {{"DOCKER_HOST", "unix:///srv/engine.sock"}}, false, OsFamily::windows, {}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    std::filesystem::remove(rootless, ec);
    if (c.rootlessExists) std::ofstream(rootless) << "";
    Vars vars = c.vars;
    if (!vars.contains("HOME")) vars["HOME"] = (dir / "nohome").string();
    EXPECT_EQ(dockerEngineSockets(Env::fromMap(vars), c.os), c.want) << c.what;
  }
  // The context in config.json under HOME counts as well.
  std::ofstream(home / ".docker" / "config.json") << R"({"currentContext":"colima"})";
  EXPECT_TRUE(dockerEngineSockets(Env::fromMap({{"HOME", home.string()}}), OsFamily::linux).empty());
}

}  // namespace
}  // namespace zelko::net
