// Reading listener process ids from PowerShell and ss output.
#include <gtest/gtest.h>

#include "common/context.h"
#include "common/process.h"
#include "platform/listeners.h"
#include "test_support/arg_recorder.h"
#include "test_support/files.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace zelko::platform {
namespace {

using namespace zelko::testing;

using Ids = std::vector<int>;

TEST(ListenerOutput, PowerShellLines) {
  EXPECT_EQ(platform::parsePidLines("  \r\n4242\r\n\r\n17\r\nabc\n17\n-3\n 99 \n"), (Ids{17, 99, 4242}));
  EXPECT_EQ(platform::parsePidLines(""), Ids{});
}

TEST(ListenerOutput, SsProcessColumns) {
  const char* listing =
      "tcp LISTEN 0 128 0.0.0.0:8080 0.0.0.0:* users:((\"nginx\",pid=812,fd=6),(\"nginx\",pid=811,fd=6))\n"
      "udp UNCONN 0 0 0.0.0.0:4001 0.0.0.0:* users:((\"node\",pid=77,fd=9))\n"
      "tcp LISTEN 0 128 [::]:8080 [::]:* users:((\"nginx\",pid=811,fd=7))\n";
  EXPECT_EQ(platform::parsePidFields(listing), (Ids{77, 811, 812}));
  EXPECT_EQ(platform::ssListenerArgs("8082").back(), "sport = :8082");
}

TEST(ListenerOutput, ScriptNamesThePortTwice) {
  const auto script = platform::windowsListenerScript("8090");
  EXPECT_TRUE(script.starts_with("\n$pids = @()\n"));
  EXPECT_NE(script.find("Get-NetTCPConnection -State Listen -LocalPort 8090 -ErrorAction"), std::string::npos);
  EXPECT_NE(script.find("Get-NetUDPEndpoint -LocalPort 8090 -ErrorAction"), std::string::npos);
  EXPECT_TRUE(script.ends_with("| Sort-Object -Unique\n"));
}

class PowerShellListeners : public ::testing::Test {
 protected:
  void SetUp() override {
    zelko::testing::installArgRecorder(dir / "powershell");
    env.prependPath(dir.path().string());
    env.set("POWERSHELL_ARGV", (dir / "argv").string());
  }
  Result<Ids> ask(const std::string& port) {
    return platform::windowsPIDsListeningOnPort(systemProcessRunner(), Context::background(), port);
  }
  TempDir dir;
  ScopedEnv env;
};

TEST_F(PowerShellListeners, ExitStatusesAndOutput) {
  struct Case {
    std::string out, exit;
    std::optional<Ids> ids;  // nullopt: an error
  };
  const Case cases[] = {
      {"", "1", Ids{}}, {"  \r\n", "1", Ids{}}, {"", "2", std::nullopt}, {"12\n", "1", std::nullopt},
      {"5\r\n\r\n3\r\nx\r\n5\r\n", "0", Ids{3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + " / " + c.exit);
    env.set("POWERSHELL_OUT", c.out);
    env.set("POWERSHELL_EXIT", c.exit);
    auto ids = ask("8080");
    if (c.ids) {
      ASSERT_TRUE(ids) << ids.error().message();
      EXPECT_EQ(*ids, *c.ids);
    } else {
      ASSERT_FALSE(ids);
      EXPECT_EQ(ids.error().message(), "exit status " + c.exit);
    }
  }
  const auto argv = slurp(dir / "argv");
  EXPECT_TRUE(argv.starts_with(std::string("-NoProfile\0-NonInteractive\0-Command\0\n$pids", 41)));
}

TEST_F(PowerShellListeners, OnlyPortNumbersReachTheScript) {
  for (const char* port : {"8080; Stop-Computer", "", "0", "70000", "80a"}) {
    auto ids = ask(port);
    ASSERT_FALSE(ids) << port;
    EXPECT_TRUE(ids.error().message().starts_with("invalid port ")) << ids.error().message();
  }
  EXPECT_FALSE(fs::exists(dir / "argv"));
}

}  // namespace
}  // namespace zelko::platform
