#include "installer/worker.h"

#include <filesystem>

#include <fmt/format.h>

#include "common/paths.h"
#include "common/process.h"
#include "common/text.h"
#include "installer/container_logs.h"
#include "installer/data_dir.h"
#include "installer/docker.h"
#include "installer/install_undo.h"
#include "installer/local_container.h"
#include "installer/ports.h"
#include "platform/docker_tool.h"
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
  // The new container's id on standard output is shown; standard error is kept for
  // the reason of a refusal.
  auto spec = makeSpec("docker", run->args, StdinMode::none, OutputMode::inherit, OutputMode::capture);
  spec.extraEnv = run->env;
  auto result = platform::runDockerTool(*s.runner, Context::background(), std::move(spec));
  if (!result) return std::unexpected(result.error());
  if (auto st = result->status(); !st) {
    // A run the engine refused (an unknown capability, a port it holds) may leave the
    // container created but never started; it would pass for an installed server.
    (void)removeUnstartedContainer(s);
    return std::unexpected(platform::dockerFailure(st.error(), result->err));
  }
  if (!s.quiet() && !result->err.empty()) s.out->writeErr(result->err);
  return {};
}

InstallerState settledState(const Seams& s) {
  const Options& o = s.opts();
  return {o.dataDir, o.edition, o.env, imageReference(o), !s.run->bootKeys.password.empty(), o.port};
}

std::string launchFailureHint(const Error& e) {
  if (auto cap = platform::unknownCapability(e.message())) {
    return fmt::format(
        "  This Docker engine does not know the capability {}: update Docker to a newer engine, "
        "or run with --privileged.",
        *cap);
  }
  return "  Run with --privileged if eBPF capability errors appear in logs.";
}

Status pullOrUseLocalImage(const std::string& ref, const Seams& s, bool& pulled) {
  pulled = false;
  auto st = pullImage(ref, s);
  if (st) {
    pulled = true;
    return {};
  }
  // Offline, or an image loaded by hand: the copy the engine already has will do.
  if (platform::engineUnreachable(st.error()) || !imagePresent(ref, s)) return st;
  s.out->warnLine(fmt::format("Could not pull {}: {}; using the local image {}", ref, st.error().message(), ref));
  return {};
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
  // From here a failure takes back what this install created, so that a failed first
  // install leaves no folder or state file that would pass for an installed server.
  const auto undo = InstallUndo::before(pathFromUtf8(o.dataDir), stateFilePath(*s.env, s.os));
  s.out->setFailureCleanup([undo, out = s.out] {
    for (const auto& line : undo.undo()) out->warnLine(line);
  });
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
  bool pulled = false;
  if (auto st = pullOrUseLocalImage(ref, s, pulled); !st) {
    s.out->fatalLine(fmt::format("Image pull failed: {}", st.error().message()));
  }
  if (pulled) s.out->okLine("Image is up to date");

  if (containerExists(s)) {
    s.out->stepLine("Removing existing container");
    (void)dockerSilent({"stop", kContainerName}, s);
    (void)dockerSilent({"rm", kContainerName}, s);
  }

  s.out->stepLine("Starting DEVARIZARAR container");
  if (auto st = startContainer(ref, s); !st) {
    s.out->fatalLine(fmt::format("Could not start container: {}\n{}", st.error().message(), launchFailureHint(st.error())));
  }
  s.out->setFailureCleanup(nullptr);
  saveInstallerState(settledState(s), *s.env, s.os);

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
