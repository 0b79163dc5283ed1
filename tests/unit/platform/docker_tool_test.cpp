// What docker says when it fails, read into a bounded reason, and the decisions made
// from it: an unreachable engine, an unknown capability, the engine's port proxies.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/process.h"
#include "platform/docker_tool.h"
#include "platform/listeners.h"

namespace zelko::platform {
namespace {

TEST(DockerReason, KeepsTheLastMeaningfulLinesBounded) {
  struct Case {
    std::string err, reason;
  };
  const std::string longLine(400, 'x');
  const Case cases[] = {
      {"", ""},
      {"\n  \n", ""},
      {"docker: Error response from daemon: invalid CapAdd: unknown capability: \"CAP_BPF\".\n"
       "See 'docker run --help'.\n",
       "docker: Error response from daemon: invalid CapAdd: unknown capability: \"CAP_BPF\"."},
      {"first\nsecond\n\nthird\r\n", "second; third"},
      {"\x1b[31mred\x1b[0m\n", "\\x1b[31mred\\x1b[0m"},
      {longLine + "\n", std::string(300, 'x') + "…"},
      // A cut never splits a UTF-8 sequence: "é" is two bytes across the limit.
      {std::string(299, 'a') + "é tail\n", std::string(299, 'a') + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(dockerReason(c.err), c.reason);
  }
}

TEST(DockerReason, FailureKeepsStatusAndTellsAnUnreachableEngine) {
  const Error status("exit status 125", ErrorKind::exitStatus, 125);
  const auto refused = dockerFailure(status, "docker: Error response from daemon: port is already allocated.\n");
  EXPECT_EQ(refused.message(), "exit status 125: docker: Error response from daemon: port is already allocated.");
  EXPECT_TRUE(refused.is(ErrorKind::exitStatus));
  EXPECT_EQ(refused.code(), 125);
  EXPECT_FALSE(engineUnreachable(refused));

  EXPECT_EQ(dockerFailure(status, "\n").message(), "exit status 125");

  const Error one("exit status 1", ErrorKind::exitStatus, 1);
  for (const char* said : {
           "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?",
           "error during connect: this error may indicate that the docker daemon is not running: Get "
           "\"http://%2F%2F.%2Fpipe%2Fdocker_engine/v1.24/containers/json\": open //./pipe/docker_engine: The "
           "system cannot find the file specified.",
           "Got permission denied while trying to connect to the Docker daemon socket at "
           "unix:///var/run/docker.sock: connect: permission denied",
       }) {
    SCOPED_TRACE(said);
    EXPECT_TRUE(engineUnreachable(dockerFailure(one, said)));
  }
  EXPECT_FALSE(engineUnreachable(dockerFailure(one, "Error: No such container: devarizarar")));
  EXPECT_TRUE(engineUnreachable(dockerMissing()));
  EXPECT_EQ(dockerMissing().message(), "'docker' binary not found on PATH");
}

TEST(DockerTool, MissingProgramAndCapturedReasonThroughARealRun) {
  auto missing = runDockerToolChecked(systemProcessRunner(), Context::background(),
                                      makeSpec("/nonexistent/docker", {"ps"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "'docker' binary not found on PATH");

  // Standard error is captured for the reason even when the caller asked to discard it.
  auto spec = makeSpec("/bin/sh", {"-c", "echo out; echo 'Error response from daemon: nope' >&2; exit 3"},
                       StdinMode::none, OutputMode::capture, OutputMode::discard);
  std::string out;
  auto st = runDockerToolChecked(systemProcessRunner(), Context::background(), spec, &out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 3: Error response from daemon: nope");
  EXPECT_EQ(out, "out\n");
}

TEST(DockerReason, UnknownCapabilityIsNamed) {
  EXPECT_EQ(unknownCapability("exit status 125: docker: Error response from daemon: invalid CapAdd: unknown "
                              "capability: \"CAP_PERFMON\"."),
            "CAP_PERFMON");
  EXPECT_EQ(unknownCapability("unknown capability: CAP_BPF"), "CAP_BPF");
  EXPECT_EQ(unknownCapability("unknown capability: \"\""), std::nullopt);
  EXPECT_EQ(unknownCapability("port is already allocated"), std::nullopt);
}

TEST(EngineProxies, OnlyTheEnginesOwnForwardersCount) {
  struct Case {
    const char* name;
    OsFamily os;
    bool proxy;
  };
  const Case cases[] = {
      {"docker-proxy", OsFamily::linux, true},       {"rootlesskit", OsFamily::linux, true},
      {"python3", OsFamily::linux, false},           {"dockerd", OsFamily::linux, false},
      {"com.docker.backend", OsFamily::windows, true}, {"com.docker.backend.exe", OsFamily::windows, true},
      {"wslrelay", OsFamily::windows, true},         {"nginx", OsFamily::windows, false},
      {"com.docker.backend", OsFamily::macos, true}, {"java", OsFamily::macos, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEngineProxyProcess(c.name, c.os), c.proxy) << c.name;
  }
  EXPECT_EQ(engineStartAdvice(OsFamily::linux).front(), "  Start the engine with: sudo systemctl start docker");
  EXPECT_NE(engineStartAdvice(OsFamily::windows).front().find("Docker Desktop"), std::string::npos);
}

TEST(ProcessNames, IdNameLinesAndThisProcess) {
  const auto names = parseIdNameLines("  812 nginx\r\n77 com.docker.backend\nnot-a-pid x\n9\n13 \x1b]evil\n");
  EXPECT_EQ(names, (std::map<int, std::string>{{13, "?]evil"}, {77, "com.docker.backend"}, {812, "nginx"}}));
  EXPECT_EQ(windowsProcessNameScript({4, 5}),
            "Get-Process -Id 4,5 -ErrorAction SilentlyContinue | ForEach-Object { \"$($_.Id) $($_.ProcessName)\" }\n");

  const int self = static_cast<int>(::getpid());
  const auto mine = processNames(systemProcessRunner(), Context::background(), {self, 999999999}, OsFamily::linux);
  ASSERT_EQ(mine.count(self), 1u);
  EXPECT_EQ(mine.at(self), "platform_tests");
  EXPECT_EQ(mine.count(999999999), 0u);
}

}  // namespace
}  // namespace zelko::platform
