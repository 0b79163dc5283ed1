// The local install through the real zelko-client and the stand-in docker, with node
// keys staged in the data folder, so that the boot-key password is asked on the console
// and handed to the container.
#include <gtest/gtest.h>

#include <fstream>

#include "console_run.h"
#include "secret_audit.h"
#include "test_support/temp_dir.h"

namespace zelko::secrets_audit {
namespace {

using zelko::testing::TempDir;

TEST(SecretsAudit, LocalInstallKeepsTheBootKeyPasswordOutOfEverythingButTheContainer) {
  TempDir root("zelko-secrets");
  for (const char* d : {"home", "data/.key", "keys", "engine", "stand-ins", "console"}) fs::create_directories(root / d);
  // No process listens on the published ports as far as the client can see: the test
  // must never end processes of the machine it runs on.
  std::ofstream(root / "stand-ins" / "ss") << "#!/bin/sh\nexit 0\n";
  fs::permissions(root / "stand-ins" / "ss", fs::perms(0755));
  // The node's identity is in place; the keys named by the environment are staged for
  // the container, which makes the installer ask for their password.
  std::ofstream(root / "data/.key/root.key") << "ROOT-KEY-BYTES";
  std::ofstream(root / "keys/root.key") << "ROOT-KEY-BYTES";
  std::ofstream(root / "keys/boot.key") << "BOOT-KEY-BYTES";

  const std::string password = marker("boot-");
  SecretAudit audit;
  audit.watch("boot-key password", password);
  // Docker takes a variable named without a value from its own environment: the
  // password reaches the container that way and never stands in an argument list. The
  // stand-in plays the container with the same program, so both carry it.
  for (const char* variable : {"ORACLE_KEY_PASSWORD", "BOOT_KEY_PASSWORD"}) {
    audit.allow({"boot-key password", Channel::environ, "docker", variable,
                 "docker and the container it starts get the key passwords in their environment"});
  }

  const std::map<std::string, std::string> env = {
      {"PATH", (root / "stand-ins").string() + ":" + ZELKO_TEST_BIN_DIR + ":/usr/sbin:/usr/bin:/sbin:/bin"},
      {"FAKE_DOCKER_STATE", (root / "engine").string()},
      {"HOME", (root / "home").string()},
      {"LANG", "C.UTF-8"},
      {"ZELKO_ROOT_KEY_PATH", (root / "keys/root.key").string()},
      {"ZELKO_BOOT_KEY_PATH", (root / "keys/boot.key").string()},
      // A display as far as the client can tell, so that it hands over to the monitor;
      // nothing serves it, so the detached monitor ends at once.
      {"DISPLAY", ":4093"}};
  const std::vector<std::string> common = {"--data-dir", (root / "data").string(), "--port",
                                           std::to_string(zelko::testing::freePort())};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), common.begin(), common.end());
    return args;
  };

  const std::vector<std::string> installArgs = {"install", "--mode", "local", "--env", "production", "--edition", "pro"};
  const Answers typePassword = {{"leave blank to skip): ", password + "\r"}};
  ProcessSampler sampler;
  const auto install = runOnConsole(ZELKO_CLIENT, with(installArgs), env, typePassword, root / "console", "install");
  const auto status = runOnConsole(ZELKO_CLIENT, with({"status"}), env, {}, root / "console", "status");
  const auto update =
      runOnConsole(ZELKO_CLIENT, with({"update", "--env", "production", "--edition", "pro"}), env, {}, root / "console", "update");
  const auto uninstall = runOnConsole(ZELKO_CLIENT, with({"uninstall"}), env, {}, root / "console", "uninstall");
  // Again, with an engine that refuses to start the container: the failure's text.
  std::ofstream(root / "engine" / "config.json") << R"({"run_fail": true})";
  const auto refused = runOnConsole(ZELKO_CLIENT, with(installArgs), env, typePassword, root / "console", "refused");
  const auto samples = sampler.stop();

  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ASSERT_NE(install.out.find("DEVARIZARAR is running!"), std::string::npos) << install.out;
  ASSERT_NE(install.out.find("Enter your boot key password:"), std::string::npos) << install.out;
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(update.status, 0) << update.out << update.err;
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE((refused.out + refused.err).find("Could not start container: "), std::string::npos)
      << refused.out << refused.err;

  for (const auto& [name, run] : {std::pair{"install", &install}, std::pair{"status", &status},
                                  std::pair{"update", &update}, std::pair{"uninstall", &uninstall},
                                  std::pair{"refused install", &refused}}) {
    audit.look({Channel::console, name, "stdout"}, run->out);
    audit.look({Channel::console, name, "stderr"}, run->err);
  }
  audit.lookAtProcesses(samples);
  // The engine folder is the stand-in engine's own record of its containers (their
  // environment included), the docker side of the line; it is not looked at.
  audit.lookAtFiles(root / "home");
  audit.lookAtFiles(root / "data");
  audit.lookAtFiles(root / "keys");

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  // The sampler saw the client, docker and the container with the password.
  EXPECT_TRUE(audit.programsSeen().contains("zelko-client"));
  EXPECT_EQ(audit.exceptionsUsed(),
            std::set<std::string>{"docker and the container it starts get the key passwords in their environment"});
  EXPECT_GT(audit.filesSeen(), 0u);
}

}  // namespace
}  // namespace zelko::secrets_audit
