#include "installer/lifecycle.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/text.h"
#include "installer/data_dir.h"
#include "installer/docker.h"
#include "installer/install.h"
#include "installer/installed_container.h"
#include "installer/local_container.h"
#include "installer/worker.h"
#include "server/container.h"
#include "server/edition.h"
#include "server/health.h"
#include "server/http_probe.h"
#include "server/console_blocks.h"
#include "platform/docker_tool.h"

namespace zelko::installer {

using namespace server;

namespace {

constexpr auto kHealthWait = std::chrono::seconds(120);
// One status request is bounded like each try of the health wait.
constexpr auto kStatusRequestTimeout = std::chrono::seconds(5);

std::string jsonText(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The answer to "is there a container (that runs)?", or the end of the command when
// the engine cannot be asked: a missing container and a missing engine differ.
bool askContainer(bool runningOnly, const Seams& s) {
  auto found = containerFound(runningOnly, s);
  if (!found) failDockerUnreachable(found.error(), s);
  return *found;
}

}  // namespace

void failDockerUnreachable(const Error& e, const Seams& s) {
  if (!platform::engineUnreachable(e)) {
    s.out->fatalLine(fmt::format("Could not ask Docker about the container: {}", e.message()));
  }
  if (e.is(ErrorKind::notFound)) printDockerInstallGuide(*s.out);
  std::string text = fmt::format("Docker is not reachable: {}", e.message());
  if (!e.is(ErrorKind::notFound)) {
    for (const auto& line : platform::engineStartAdvice(s.os)) text += "\n" + line;
  }
  s.out->fatalLine(text);
}

void runUpdate(const Seams& s, const std::function<void()>& install) {
  ensurePrivileged(s);
  Options& o = s.opts();
  const bool present = askContainer(false, s);
  // What the options leave open is kept from the container being replaced (or, when
  // the engine cannot describe it, from what the last install recorded).
  const auto state = loadInstallerState(*s.env, s.os);
  std::optional<InstalledContainer> installed;
  if (present) {
    if (auto c = inspectInstalledContainer(s)) {
      installed = *c;
    } else {
      installed = installedFromState(state);
    }
  }
  bool hadPassword = false;
  if (installed) {
    auto kept = adoptInstalledSettings(o, *installed, state);
    if (adoptRecordedPort(o, state)) kept.push_back("port " + o.port);
    if (!kept.empty()) s.out->infoLine(fmt::format("Keeping the installed container's {}", fmt::join(kept, ", ")));
    hadPassword = hadBootKeyPassword(*installed);
  }
  promptServerEdition(s);
  const auto ref = imageReference(o);
  s.out->stepLine(fmt::format("Pulling latest image {}", ref));
  bool pulled = false;
  if (auto st = pullOrUseLocalImage(ref, s, pulled); !st) {
    s.out->fatalLine(fmt::format("Pull failed: {}", st.error().message()));
  }
  if (pulled) s.out->okLine("Image updated");

  if (!present) {
    s.out->infoLine("No existing container found — running install");
    install();
    return;
  }
  if (hadPassword) {
    // The password lives only in the memory of the run that was given it.
    s.out->warnLine(
        "The installed container was given a boot-key password, which is never stored: the new container runs "
        "without it (the oracle service starts degraded). To give it again, run: zelko-client install");
  }
  s.out->stepLine("Restarting container with new image");
  (void)dockerSilent({"stop", kContainerName}, s);
  (void)dockerSilent({"rm", kContainerName}, s);
  if (auto st = startContainer(ref, s); !st) {
    std::string text = fmt::format("Could not restart container: {}", st.error().message());
    if (platform::unknownCapability(st.error().message())) text += "\n" + launchFailureHint(st.error());
    s.out->fatalLine(text);
  }
  saveInstallerState(settledState(s), *s.env, s.os);
  s.out->stepLine("Waiting for health check");
  if (auto st = waitForHealth(localHealthAddress(o), kHealthWait, s); !st) {
    s.out->warnLine(fmt::format("Health check timed out — check: docker logs {}", kContainerName));
  } else {
    s.out->okLine("DEVARIZARAR updated and running");
  }
  streamContainerLogs(s);
}

void runStart(const Seams& s) {
  if (!askContainer(false, s)) s.out->fatalLine("No DEVARIZARAR container found. Run 'install' first.");
  if (askContainer(true, s)) {
    s.out->infoLine("DEVARIZARAR is already running");
  } else {
    s.out->stepLine("Starting container");
    if (auto st = dockerSilent({"start", kContainerName}, s); !st) {
      s.out->fatalLine(fmt::format("docker start failed: {}", st.error().message()));
    }
    s.out->okLine("DEVARIZARAR started");
  }
  streamContainerLogs(s);
}

void runStop(const Seams& s) {
  if (!askContainer(true, s)) {
    s.out->infoLine("DEVARIZARAR is not running");
    return;
  }
  s.out->stepLine("Stopping container");
  if (auto st = dockerSilent({"stop", kContainerName}, s); !st) {
    s.out->fatalLine(fmt::format("docker stop failed: {}", st.error().message()));
  }
  s.out->okLine("DEVARIZARAR stopped (data volume preserved)");
}

void runStatus(const Seams& s) {
  if (!askContainer(false, s)) {
    s.out->writeOut("status: not installed\n");
    return;
  }
  auto inspect = dockerOutput({"inspect", "--format", kStatusFormat, kContainerName}, s);
  if (!inspect.status) s.out->fatalLine(fmt::format("docker inspect failed: {}", inspect.status.error().message()));
  auto info = parseBoundedJsonOrDiscarded(inspect.text);
  if (info.is_discarded() || !info.is_object()) {
    s.out->writeOut(inspect.text + "\n");
    return;
  }
  const auto id = jsonText(info, "id");
  std::string text = fmt::format("container : {}\n", kContainerName);
  text += fmt::format("id        : {}\n", id.substr(0, 12));
  text += fmt::format("image     : {}\n", jsonText(info, "image"));
  text += fmt::format("status    : {}\n", jsonText(info, "status"));
  text += fmt::format("started   : {}\n", jsonText(info, "started"));
  s.out->writeOut(text);

  // The port the install recorded, unless this command line names another.
  adoptRecordedPort(s.opts(), loadInstallerState(*s.env, s.os));
  auto health = s.httpGet(localHealthAddress(s.opts()), kStatusRequestTimeout);
  if (!health) {
    s.out->writeOut(fmt::format("health    : unreachable ({})\n", health.error().message()));
  } else {
    s.out->writeOut(fmt::format("health    : {}\n", httpReasonPhrase(*health)));
  }
  s.out->writeOut(fmt::format(
      "\nGateway   : http://localhost:{}\nAPI       : http://localhost:{}\nBackend   : http://localhost:{}\n"
      "Logs      : docker logs -f {}\n",
      "8080", s.opts().port, "8082", kContainerName));
}

namespace {

// The image an uninstall removes: the one named on the command line when a tag was
// given; otherwise the one the container was created from, or the one the last install
// recorded, and only then the options' reference.
std::string imageToRemove(const std::string& containerImage, const Seams& s) {
  const Options& o = s.opts();
  if (o.tagGiven || o.imageGiven) return imageReference(o);
  if (!containerImage.empty()) return containerImage;
  if (auto recorded = loadInstallerState(*s.env, s.os).image; !recorded.empty()) return recorded;
  return imageReference(o);
}

}  // namespace

void runUninstall(const Seams& s) {
  const bool running = askContainer(true, s);
  std::string containerImage;
  if (s.opts().removeImage && askContainer(false, s)) {
    auto image = dockerOutput({"inspect", "--format", "{{.Config.Image}}", kContainerName}, s);
    if (image.status) containerImage = image.text;
  }
  if (running) {
    s.out->stepLine("Stopping container");
    (void)dockerSilent({"stop", kContainerName}, s);
  }
  if (askContainer(false, s)) {
    s.out->stepLine("Removing container");
    if (auto st = dockerSilent({"rm", kContainerName}, s); !st) {
      s.out->warnLine(fmt::format("Could not remove container {}: {}", kContainerName, st.error().message()));
    } else {
      s.out->okLine("Container removed");
    }
  } else {
    s.out->infoLine("No container to remove");
  }
  if (s.opts().removeImage) {
    const auto ref = imageToRemove(containerImage, s);
    s.out->stepLine(fmt::format("Removing image {}", ref));
    if (auto st = dockerSilent({"rmi", ref}, s); st) {
      s.out->okLine("Image removed");
    } else if (!imagePresent(ref, s)) {
      s.out->infoLine(fmt::format("Image {} is not present — nothing to remove", ref));
    } else {
      // In use by another container, say: docker's reason tells which.
      s.out->warnLine(fmt::format("Could not remove image {}: {}", ref, st.error().message()));
    }
  } else {
    s.out->infoLine("Image retained (pass --remove-image to delete it)");
  }
  if (!s.opts().dataDir.empty()) {
    s.out->infoLine(fmt::format("Host data directory {} has been preserved.", quote(s.opts().dataDir)));
    s.out->infoLine(fmt::format("  Remove manually with: rm -rf {}", s.opts().dataDir));
  } else {
    s.out->infoLine(fmt::format("Data volume {} has been preserved. Remove manually with:", quote(kDataVolume)));
    s.out->infoLine(fmt::format("  docker volume rm {}", kDataVolume));
  }
}

}  // namespace zelko::installer
