#include "installer/worker.h"

#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "installer/container_logs.h"
#include "installer/data_dir.h"
#include "installer/docker.h"
#include "installer/local_container.h"
#include "installer/ports.h"
#include "server/boot_password.h"
#include "server/console_blocks.h"
#include "server/container.h"
#include "server/health.h"
#include "server/keys.h"

namespace zelko::installer {

namespace fs = std::filesystem;
using namespace server;

namespace {

constexpr auto kFirstDockerWait = std::chrono::seconds(5);
constexpr auto kDockerStartWait = std::chrono::seconds(90);
constexpr auto kHealthWait = std::chrono::seconds(120);

}  // namespace

Status startContainer(const std::string& ref, const Seams& s) {
  if (auto st = ensurePublishedPortsFree(s); !st) return st;
  auto run = dockerRunArgs(ref, s.opts(), s.run->bootKeys);
  if (!run) return std::unexpected(run.error());
  if (!s.quiet()) s.out->infoLine(fmt::format("docker {}", fmt::join(run->args, " ")));
  auto spec = makeSpec("docker", run->args, StdinMode::none, OutputMode::inherit, OutputMode::inherit);
  spec.extraEnv = run->env;
  auto result = s.runner->run(Context::background(), spec);
  if (!result) return std::unexpected(result.error());
  return result->status();
}

void runInstallWorker(const Seams& s) {
  Options& o = s.opts();
  printBanner(o, *s.out);

  s.out->stepLine("Checking Docker installation");
  if (auto st = checkDockerInstalled(s); !st) {
    printDockerInstallGuide(*s.out);
    s.out->fatalLine(fmt::format("Docker not found: {}", st.error().message()));
  }
  s.out->okLine("Docker found");

  s.out->stepLine("Checking Docker is running");
  if (!waitForDocker(kFirstDockerWait, s)) {
    s.out->stepLine("Docker is not running — attempting to start Docker Desktop");
    if (auto st = startDockerDesktop(s); !st) {
      s.out->warnLine(fmt::format("Could not launch Docker Desktop automatically: {}", st.error().message()));
      s.out->writeOut("  Please open Docker Desktop manually and re-run the installer.\n");
      s.exit(1);
      return;
    }
    s.out->stepLine("Waiting for Docker to become available");
    if (auto st = waitForDocker(kDockerStartWait, s); !st) {
      s.out->fatalLine(
          fmt::format("Docker did not start within {}: {}", formatDuration(kDockerStartWait), st.error().message()));
    }
  }
  s.out->okLine("Docker is running");

  // The worker always keeps its data in a host folder, never in the named volume.
  if (o.dataDir.empty()) o.dataDir = defaultDataDir(*s.env, s.os, s.isAdmin());
  if (o.dataDir.empty()) s.out->fatalLine("Could not determine a persistent data directory");
  {
    std::error_code ec;
    auto abs = fs::absolute(o.dataDir, ec);
    if (!ec) o.dataDir = abs.string();
  }
  if (auto st = createDirs(o.dataDir, fs::perms(0755)); !st) {
    s.out->fatalLine(fmt::format("Could not create data directory {}: {}", o.dataDir, st.error().message()));
  }
  savePersistedDataDir(o.dataDir, *s.env, s.os);

  stageBootKeys(s);

  s.out->stepLine("Checking for node identity key");
  if (auto st = ensureNodeKey(o.dataDir, s); !st) {
    s.out->fatalLine(fmt::format("Node key setup failed: {}", st.error().message()));
  }

  const auto stagedDir = (pathFromUtf8(o.dataDir) / kStagedKeyDirName).string();
  if (stagedNodeKeyPresent(stagedDir, "root.key") || stagedNodeKeyPresent(stagedDir, "boot.key")) {
    promptBootKeyPassword(s);
  }

  const auto ref = imageReference(o);
  s.out->stepLine(fmt::format("Refreshing image {}", ref));
  if (auto st = pullImage(ref, s); !st) s.out->fatalLine(fmt::format("Image pull failed: {}", st.error().message()));
  s.out->okLine("Image is up to date");

  if (containerExists(s)) {
    s.out->stepLine("Removing existing container");
    (void)dockerSilent({"stop", kContainerName}, s);
    (void)dockerSilent({"rm", kContainerName}, s);
  }

  s.out->stepLine("Starting DEVARIZARAR container");
  if (auto st = startContainer(ref, s); !st) {
    s.out->fatalLine(fmt::format(
        "Could not start container: {}\n  Run with --privileged if eBPF capability errors appear in logs.",
        st.error().message()));
  }

  s.out->stepLine(fmt::format("Waiting for health check (up to {})", formatDuration(kHealthWait)));
  if (auto st = waitForHealth(localHealthAddress(o), kHealthWait, s); !st) {
    s.out->warnLine(fmt::format("Health check did not succeed within {} — the container may still be initialising.",
                                formatDuration(kHealthWait)));
    s.out->warnLine(fmt::format("Check logs with: docker logs {}", kContainerName));
  } else {
    s.out->okLine("DEVARIZARAR is healthy");
  }

  if (auto st = streamContainerLogsUntilReady(kReadinessLine, s); !st) {
    s.out->warnLine(fmt::format("Log stream ended before readiness marker was observed: {}", st.error().message()));
  }
  printSuccessBox("localhost", o, *s.out);
}

}  // namespace zelko::installer
