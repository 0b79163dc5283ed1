// The real monitor program, without a display, logs in to the test gateway by the
// device login: the stored session's token is refused, the QR is approved and the new
// token saved. Both tokens must stay in the session file.
#include <gtest/gtest.h>

#include <signal.h>

#include "common/env.h"
#include "console_run.h"
#include "controller/session.h"
#include "secret_audit.h"
#include "test_gateway/test_gateway.h"
#include "test_support/files.h"
#include "test_support/temp_dir.h"

namespace zelko::secrets_audit {
namespace {

using testsupport::TestGateway;
using zelko::testing::TempDir;

TEST(SecretsAudit, MonitorLoginKeepsTheControllerTokensInTheSessionFile) {
  TempDir root("zelko-secrets");
  for (const char* d : {"config", "home", "engine", "console"}) fs::create_directories(root / d);
  const std::string staleToken = marker("jwt-stale-");
  const std::string token = marker("jwt-");
  TestGateway gateway;
  gateway.scriptStatus({TestGateway::statusAnswer("pending"), TestGateway::statusAnswer("approved", token)});
  gateway.addAccountWithRole(token, "developer");
  const std::map<std::string, std::string> env = {{"PATH", std::string(ZELKO_TEST_BIN_DIR) + ":/usr/bin:/bin"},
                                                  {"FAKE_DOCKER_STATE", (root / "engine").string()},
                                                  {"XDG_CONFIG_HOME", (root / "config").string()},
                                                  {"HOME", (root / "home").string()},
                                                  {"LANG", "C.UTF-8"},
                                                  {"QT_QPA_PLATFORM", "offscreen"}};
  ASSERT_TRUE(controller::saveControllerSession(gateway.baseURL(), staleToken, Env::fromMap({env.begin(), env.end()})));
  const auto sessionFile = root / "config" / "zelko-client" / "controller-session.json";

  // Once the new token is saved and the account looked up with it, the monitor runs a
  // moment longer (its probes go on) and is interrupted.
  auto signedIn = [&] {
    if (zelko::testing::slurp(sessionFile).find(token) == std::string::npos) return false;
    for (const auto& request : gateway.requests("GET", TestGateway::mePath)) {
      if (request.header("Authorization") == "Bearer " + token) return true;
    }
    return false;
  };
  std::optional<std::chrono::steady_clock::time_point> seen;
  int interrupts = 0;
  auto tick = [&](pid_t pid) {
    const auto now = std::chrono::steady_clock::now();
    if (!seen && signedIn()) seen = now;
    if (seen && now - *seen > std::chrono::seconds(2 + 5 * interrupts) && interrupts < 2) {
      ::kill(pid, SIGINT);
      ++interrupts;
    }
  };
  ProcessSampler sampler;
  const auto monitor = runOnConsole(ZELKO_CLIENT, {"monitor", "--port", std::to_string(zelko::testing::freePort())},
                                    env, {}, root / "console", "monitor", std::chrono::seconds(90), tick);
  const auto samples = sampler.stop();
  ASSERT_TRUE(seen) << "the device login did not complete\n" << monitor.out << monitor.err;
  EXPECT_FALSE(monitor.timedOut);
  EXPECT_EQ(monitor.status, 0) << monitor.out << monitor.err;

  SecretAudit audit;
  audit.watch("Controller token", token);
  audit.watch("stale Controller token", staleToken);
  audit.look({Channel::console, "monitor", "stdout"}, monitor.out);
  audit.look({Channel::console, "monitor", "stderr"}, monitor.err);
  audit.lookAtProcesses(samples);
  audit.lookAtFiles(root / "config", {{sessionFile, "the session file is the token's own"}});
  audit.lookAtFiles(root / "home");

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  // The monitor probed the container through docker while it ran.
  EXPECT_TRUE(audit.programsSeen().contains("zelko-client"));
  EXPECT_TRUE(audit.programsSeen().contains("docker"));
  EXPECT_EQ(audit.exceptionsUsed(), std::set<std::string>{"the session file is the token's own"});
}

}  // namespace
}  // namespace zelko::secrets_audit
