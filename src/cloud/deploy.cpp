#include <fmt/format.h>

#include "cloud/deploy.h"
#include "cloud/known_hosts.h"
#include "cloud/shell_quote.h"
#include "common/text.h"
#include "server/run_state.h"
#include "server/boot_password.h"
#include "server/console_blocks.h"
#include "server/container.h"
#include "server/health.h"

namespace zelko::cloud {

namespace {

constexpr const char* kEbpfHint = "\n  Run with --privileged if eBPF capability errors appear in logs.";

std::string healthAddress(const server::Options& o) {
  const std::string host = o.sshHost.find(':') != std::string::npos ? "[" + o.sshHost + "]" : o.sshHost;
  return fmt::format("http://{}:{}{}", host, o.port, server::kHealthPath);
}

// Starts the container: the password variables reach docker through a private env
// file that exists only while docker run reads it, never through an argument vector
// that other users of the host could see.
void startRemoteContainer(SshRunner& runner, const server::Seams& s, const std::vector<std::string>& args) {
  Console& out = *s.out;
  const std::string envFilePath = std::string("$HOME") + kRemoteLaunchEnvSuffix;
  const RemoteLaunch launch = withSecretsInEnvFile(args, envFilePath);
  if (!launch.envFile.empty()) {
    (void)runner.output("mkdir -p $HOME" + shellQuote("/.config/zelko-server"));
    if (auto written = runner.uploadData(launch.envFile, envFilePath); !written) {
      out.fatalLine(fmt::format("Could not start remote container: {}\n{}{}", written.error().message(), "", kEbpfHint));
    }
  }
  auto started = runner.sudo(remoteCommandLine(launch.args));
  if (!launch.envFile.empty()) (void)runner.output("rm -f " + envFilePath);
  if (!started.status) {
    out.fatalLine(fmt::format("Could not start remote container: {}\n{}{}", started.status.error().message(),
                              started.text, kEbpfHint));
  }
}

}  // namespace

void runCloudDeploy(const server::Seams& s, const CloudDeployConfig& config) {
  server::Options& o = s.opts();
  Console& out = *s.out;
  promptCloudDeployConfig(s);
  server::printBanner(o, out);

  out.stepLine(fmt::format("Connecting to {}@{}:{}", o.sshUser, o.sshHost, o.sshPort));
  const HostKeyTrust trust{knownHostsPath(*s.env, s.os), s.out, s.stdinFd};
  auto conn = sshDial(SshTarget{o.sshHost, o.sshPort, o.sshUser, s.run->sshPassword}, trust);
  if (!conn) out.fatalLine(fmt::format("SSH connection failed: {}", conn.error().message()));
  out.okLine("Connected");
  SshRunner runner(**conn);

  out.stepLine("Checking Docker on remote host");
  if (auto docker = ensureRemoteDocker(runner, s, config.dockerInstallScriptUrl); !docker) {
    out.fatalLine(fmt::format("Remote Docker setup failed: {}", docker.error().message()));
  }

  out.stepLine("Checking for node identity key");
  const StagedKeys staged = stageRemoteBootKeys(runner, s);
  if (staged.any()) server::promptBootKeyPassword(s);

  const std::string ref = server::imageReference(o);
  out.stepLine(fmt::format("Pulling image {} on remote host", ref));
  if (auto pulled = runner.sudo("docker pull " + shellQuote(ref)); !pulled.status) {
    out.fatalLine(fmt::format("Remote image pull failed: {}\n{}", pulled.status.error().message(), pulled.text));
  }
  out.okLine("Image is up to date");

  out.stepLine("Removing existing remote container (if any)");
  (void)runner.sudo("docker rm -f " + shellQuote(server::kContainerName));

  out.stepLine("Starting DEVARIZARAR container on remote host");
  const auto args = remoteDockerRunArgs(ref, staged, o, s.run->bootKeys.password);
  if (!s.quiet()) out.infoLine(remoteCommandLine(maskedRunArgs(args)));
  startRemoteContainer(runner, s, args);
  out.okLine("Container started");

  const std::string limit = formatDuration(kRemoteHealthLimit);
  out.stepLine(fmt::format("Waiting for health check (up to {})", limit));
  if (auto healthy = server::waitForHealth(healthAddress(o), kRemoteHealthLimit, s); !healthy) {
    out.warnLine(fmt::format("Health check did not succeed within {} — the container may still be initialising.", limit));
    out.warnLine(fmt::format("Check logs with: ssh {}@{} docker logs {}", o.sshUser, o.sshHost, server::kContainerName));
  } else {
    out.okLine("DEVARIZARAR is healthy");
  }

  if (!s.quiet()) {
    std::string header = "\n→ Streaming container logs until readiness:\n";
    for (int i = 0; i < 60; ++i) header += "─";
    header += "\n";
    out.writeOut(header);
    if (auto ready = streamRemoteLogsUntilReady(runner, server::kReadinessLine, s); !ready) {
      out.warnLine(fmt::format("Log stream ended before readiness marker was observed: {}", ready.error().message()));
    }
  }

  server::printSuccessBox(o.sshHost, o, out);
}

}  // namespace zelko::cloud
