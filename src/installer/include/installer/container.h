#pragma once
// The server container: its fixed names and values, its published ports, the image
// rules and the argument list that launches it. The cloud deployment builds its
// remote form after the same pattern.
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "installer/boot_keys.h"
#include "installer/options.h"

namespace zelko::installer {

inline constexpr const char* kContainerName = "devarizarar";
inline constexpr const char* kRestartPolicy = "unless-stopped";
inline constexpr const char* kDataVolume = "devarizarar-data";
inline constexpr const char* kContainerDataPath = "/var/lib/devarizarar";
inline constexpr const char* kKeyMountTarget = "/root/.config/zelko-server/.key";
inline constexpr const char* kServerCommand = "/app/zelko-server";
inline constexpr const char* kProductionArg = "-prod";
inline constexpr const char* kHealthPath = "/health";
inline constexpr const char* kProTag = "debian-latest";
inline constexpr const char* kEnterpriseTag = "kali-latest";
// The line in the server's log that marks it ready.
inline constexpr const char* kReadinessLine = "Starting ZELKO-SERVER on 0.0.0.0:8090";
// The node-key folder inside the host data directory.
inline constexpr const char* kKeyDirName = ".key";
// The folder inside the host data directory into which root.key and boot.key are
// staged (the container sees it under its data path).
inline constexpr const char* kStagedKeyDirName = "config";

// The seven "--publish" values, in order; uiPort is the host side of the UI/API port.
std::vector<std::string> publishedPorts(const std::string& uiPort);

// The capability arguments: "--privileged", or the five --cap-add pairs and the
// seccomp opt-out.
std::vector<std::string> privilegeArgs(bool privileged);

// --image, ":", --tag.
std::string imageReference(const Options& opts);

// http://localhost:<--port>/health
std::string localHealthAddress(const Options& opts);

struct DockerRun {
  std::vector<std::string> args;  // begins with "run"
  // NAME=value entries for docker's own environment (the boot-key password, which
  // never stands in the argument list).
  std::vector<std::pair<std::string, std::string>> env;
};

// The launch of the server container from image reference ref. A non-empty
// --data-dir is created (0755), made absolute and stored back into opts, and mounted
// with its .key folder read-only; an empty one means the named volume.
Result<DockerRun> dockerRunArgs(const std::string& ref, Options& opts, const BootKeys& keys = bootKeys());

}  // namespace zelko::installer
