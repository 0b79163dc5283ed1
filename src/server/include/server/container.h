#pragma once
// The server container as both deployments run it: its fixed names and values, its
// published ports, its capabilities and the image reference.
#include <string>
#include <vector>

#include "server/options.h"

namespace zelko::server {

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

}  // namespace zelko::server
