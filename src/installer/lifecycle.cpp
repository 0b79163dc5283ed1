#include "installer/lifecycle.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "installer/data_dir.h"
#include "installer/docker.h"
#include "installer/install.h"
#include "installer/local_container.h"
#include "installer/worker.h"
#include "server/container.h"
#include "server/edition.h"
#include "server/health.h"
#include "server/http_probe.h"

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

}  // namespace

void runUpdate(const Seams& s, const std::function<void()>& install) {
  ensurePrivileged(s);
  promptServerEdition(s);
  const auto ref = imageReference(s.opts());
  s.out->stepLine(fmt::format("Pulling latest image {}", ref));
  if (auto st = pullImage(ref, s); !st) s.out->fatalLine(fmt::format("Pull failed: {}", st.error().message()));
  s.out->okLine("Image updated");

  if (!containerExists(s)) {
    s.out->infoLine("No existing container found — running install");
    install();
    return;
  }
  s.out->stepLine("Restarting container with new image");
  (void)dockerSilent({"stop", kContainerName}, s);
  (void)dockerSilent({"rm", kContainerName}, s);
  if (auto st = startContainer(ref, s); !st) {
    s.out->fatalLine(fmt::format("Could not restart container: {}", st.error().message()));
  }
  savePersistedDataDir(s.opts().dataDir, *s.env, s.os);
  s.out->stepLine("Waiting for health check");
  if (auto st = waitForHealth(localHealthAddress(s.opts()), kHealthWait, s); !st) {
    s.out->warnLine(fmt::format("Health check timed out — check: docker logs {}", kContainerName));
  } else {
    s.out->okLine("DEVARIZARAR updated and running");
  }
  streamContainerLogs(s);
}

void runStart(const Seams& s) {
  if (!containerExists(s)) s.out->fatalLine("No DEVARIZARAR container found. Run 'install' first.");
  if (containerRunning(s)) {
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
  if (!containerRunning(s)) {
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
  if (!containerExists(s)) {
    s.out->writeOut("status: not installed\n");
    return;
  }
  auto inspect = dockerOutput({"inspect", "--format", kStatusFormat, kContainerName}, s);
  if (!inspect.status) s.out->fatalLine(fmt::format("docker inspect failed: {}", inspect.status.error().message()));
  auto info = nlohmann::json::parse(inspect.text, nullptr, false);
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

  auto health = s.httpGet(localHealthAddress(s.opts()), kStatusRequestTimeout);
  if (!health) {
    s.out->writeOut(fmt::format("health    : unreachable ({})\n", health.error().message()));
  } else {
    s.out->writeOut(fmt::format("health    : {}\n", httpReasonPhrase(*health)));
  }
  s.out->writeOut(fmt::format(
      "\nGateway   : http://localhost:{}\nAPI       : http://localhost:{}\nBackend   : http://localhost:{}\n"
      "Logs      : docker logs -f {}\n",
      "8080", "8090", "8082", kContainerName));
}

void runUninstall(const Seams& s) {
  if (containerRunning(s)) {
    s.out->stepLine("Stopping container");
    (void)dockerSilent({"stop", kContainerName}, s);
  }
  if (containerExists(s)) {
    s.out->stepLine("Removing container");
    (void)dockerSilent({"rm", kContainerName}, s);
    s.out->okLine("Container removed");
  } else {
    s.out->infoLine("No container to remove");
  }
  const auto ref = imageReference(s.opts());
  if (s.opts().removeImage) {
    s.out->stepLine(fmt::format("Removing image {}", ref));
    // A missing image counts as removed; one that is still there after a failed rmi
    // (in use by another container, say) is reported.
    if (auto st = dockerSilent({"rmi", ref}, s); !st && dockerSilent({"image", "inspect", ref}, s)) {
      s.out->warnLine(fmt::format("Could not remove image {}: {}", ref, st.error().message()));
    } else {
      s.out->okLine("Image removed");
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
