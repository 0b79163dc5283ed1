// The cloud install through the real zelko-client over SSH to the test OpenSSH server,
// whose account has the stand-in docker first on its PATH and a password-protected
// sudo: the SSH (and sudo) password and the boot-key password are typed at the prompts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/process.h"
#include "console_run.h"
#include "secret_audit.h"
#include "sshd_server.h"
#include "test_support/temp_dir.h"

namespace zelko::secrets_audit {
namespace {

using zelko::testing::SshdOptions;
using zelko::testing::SshdServer;
using zelko::testing::TempDir;

TEST(SecretsAudit, CloudInstallKeepsTheSshAndBootKeyPasswordsToTheirChannels) {
  if (auto reason = SshdServer::unavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
  TempDir root("zelko-secrets");
  fs::permissions(root.path(), fs::perms(0755));
  for (const char* d : {"home", "keys", "engine", "bin", "sysbin", "console"}) fs::create_directories(root / d);
  fs::permissions(root / "engine", fs::perms(0777));
  fs::copy_file(FAKE_DOCKER, root / "bin" / "docker");
  // The account sees only these system tools, so a docker installed on this machine
  // stays out of its reach.
  for (const char* tool : {"sh", "cat", "cp", "rm", "mkdir", "chmod", "base64", "mktemp", "sudo", "id", "sleep",
                           "env", "install"}) {
    auto found = lookPath(tool);
    ASSERT_TRUE(found) << tool;
    fs::create_symlink(*found, root / "sysbin" / tool);
  }
  std::ofstream(root / "keys" / "root.key") << "ROOT-KEY-BYTES";
  std::ofstream(root / "keys" / "boot.key") << "BOOT-KEY-BYTES";

  SshdOptions options;
  options.pathFirst = {root / "bin"};
  options.systemPath = (root / "sysbin").string();
  options.env = {{"FAKE_DOCKER_STATE", (root / "engine").string()}};
  auto server = SshdServer::start(options);
  ASSERT_TRUE(server) << server.error().message();
  auto& sshd = **server;

  const std::string bootPassword = marker("boot-");
  SecretAudit audit;
  audit.watch("boot-key password", bootPassword);
  // The account's password is both the SSH and the sudo password.
  audit.watch("SSH and sudo password", sshd.password());
  // The stand-in plays the container with the same program: the container gets the
  // key passwords in its environment, from the launch's env file.
  for (const char* variable : {"ORACLE_KEY_PASSWORD", "BOOT_KEY_PASSWORD"}) {
    audit.allow({"boot-key password", Channel::environ, "docker", variable,
                 "the container gets the key passwords in its environment"});
  }

  const std::map<std::string, std::string> env = {{"HOME", (root / "home").string()},
                                                  {"PATH", "/usr/bin:/bin"},
                                                  {"LANG", "C.UTF-8"},
                                                  {"ZELKO_SSH_HOST", sshd.host()},
                                                  {"ZELKO_SSH_USER", sshd.user()},
                                                  {"ZELKO_ROOT_KEY_PATH", (root / "keys" / "root.key").string()},
                                                  {"ZELKO_BOOT_KEY_PATH", (root / "keys" / "boot.key").string()}};
  ProcessSampler sampler;
  const auto install = runOnConsole(
      ZELKO_CLIENT,
      {"install", "--edition", "pro", "--mode", "cloud", "--env", "testnet", "--ssh-port", std::to_string(sshd.port()),
       "--port", std::to_string(zelko::testing::freePort())},
      env,
      {{"Enter SSH password: ", sshd.password() + "\r"},
       {"(yes/no)? ", "yes\n"},
       {"leave blank to skip): ", bootPassword + "\r"}},
      root / "console", "install");
  const auto samples = sampler.stop();
  {
    // The stand-in container's server goes with the test.
    ProcessSpec stop;
    stop.program = FAKE_DOCKER;
    stop.args = {"stop", "devarizarar"};
    stop.extraEnv = {{"FAKE_DOCKER_STATE", (root / "engine").string()}};
    (void)systemProcessRunner().run(Context::background(), stop);
  }
  ASSERT_EQ(install.status, 0) << install.out << install.err << sshd.log();
  ASSERT_NE(install.out.find("Container started"), std::string::npos) << install.out;
  ASSERT_NE(install.out.find("'ORACLE_KEY_PASSWORD=********'"), std::string::npos) << install.out;

  audit.look({Channel::console, "install", "stdout"}, install.out);
  audit.look({Channel::console, "install", "stderr"}, install.err);
  audit.lookAtProcesses(samples);
  // The launch's env file on the remote host is gone by now; everything else that the
  // run left on either side is looked at. The engine folder is the stand-in engine's
  // own record of its containers (their environment included): not looked at.
  audit.lookAtFiles(root / "home");
  audit.lookAtFiles(root / "keys");
  audit.lookAtFiles(sshd.home());
  EXPECT_FALSE(fs::exists(sshd.home() / ".config/zelko-server/.launch-env"));

  EXPECT_EQ(audit.leaks(), std::vector<std::string>{});
  // The sampler saw both sides: the client, the server's sessions, sudo and docker.
  for (const char* program : {"zelko-client", "sshd", "sudo", "docker"}) {
    EXPECT_TRUE(audit.programsSeen().contains(program)) << program;
  }
  EXPECT_GT(audit.filesSeen(), 0u);
}

}  // namespace
}  // namespace zelko::secrets_audit
