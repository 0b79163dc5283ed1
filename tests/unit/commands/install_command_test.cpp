// The install command: edition and mode settled here, then the local install (through
// an elevated worker, then the monitor) or the cloud deployment, against stand-in
// programs on PATH that record their argument vectors.
#include <gtest/gtest.h>

#include <thread>

#include "commands/install.h"
#include "test_support/deploy_fixture.h"

namespace zelko::commands {
namespace {

using zelko::testing::StandIns;
using zelko::testing::Strings;
using server::Seams;

// A cloud deployment that must not be reached.
const CloudDeploy noCloud = [](const Seams&) { FAIL() << "the cloud deployment ran"; };

TEST_F(StandIns, NonAdminInstallRunsTheWorkerThroughSudoThenStartsTheMonitor) {
  admin = false;
  env.set("DISPLAY", ":0");
  env.set("HOME", "/home/user");
  opts.commandArgs = {"--edition", "2", "--port", "9000"};
  opts.edition = "2";
  opts.port = "9000";
  opts.mode = "local";
  opts.env = "production";
  runInstallCommand(s, noCloud);
  const auto exe = (exeDir / "zelko-client").string();
  EXPECT_EQ(argvOf("sudo"), (Strings{"env", "DISPLAY=:0", "HOME=/home/user", exe, "install-worker", "--edition", "2",
                                     "--port", "9000", "--mode", "local", "--env", "production", "--edition",
                                     "enterprise", "--image", "vezozozaz/devarizarar", "--tag", "kali-latest"}));
  ASSERT_TRUE(waitForFile(dir / "monitor.argv"));
  EXPECT_EQ(argvOf("monitor"), (Strings{"monitor", "--edition", "2", "--port", "9000"}));
  EXPECT_EQ(out(), "· Server edition: enterprise (vezozozaz/devarizarar:kali-latest)\n· Launching GUI monitor\n");
}

TEST_F(StandIns, WithoutSessionVariablesSudoRunsTheExecutableDirectly) {
  admin = false;
  opts.mode = "local";
  opts.env = "testnet";
  opts.quiet = true;
  opts.commandArgs = {"--quiet"};
  runInstallCommand(s, noCloud);
  EXPECT_EQ(argvOf("sudo")[0], (exeDir / "zelko-client").string());
  EXPECT_EQ(argvOf("sudo")[2], "--quiet");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(dir / "monitor.argv"));  // --quiet starts no monitor
}

TEST_F(StandIns, FailedPrivilegedWorkerIsFatal) {
  admin = false;
  opts.mode = "local";
  opts.env = "production";
  env.set("SUDO_EXIT", "1");
  EXPECT_EQ(exitStatusOf([&] { runInstallCommand(s, noCloud); }), 1);
  EXPECT_EQ(err(), "✗ Could not start privileged installer: exit status 1\n");
  EXPECT_FALSE(fs::exists(dir / "monitor.argv"));
}

TEST_F(StandIns, CloudModeNeitherElevatesNorStartsTheMonitor) {
  admin = false;
  opts.mode = "cloud";
  opts.env = "production";
  int deployed = 0;
  runInstallCommand(s, [&](const Seams&) { ++deployed; });
  EXPECT_EQ(deployed, 1);
  EXPECT_FALSE(fs::exists(dir / "sudo.argv"));
  EXPECT_FALSE(fs::exists(dir / "monitor.argv"));
}

}  // namespace
}  // namespace zelko::commands
