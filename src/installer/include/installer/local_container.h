#pragma once
// The server container on this machine: the docker argument list that launches it and
// the address of its health endpoint.
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "server/container.h"
#include "server/run_state.h"

namespace zelko::installer {

// http://localhost:<--port>/health
std::string localHealthAddress(const server::Options& opts);

struct DockerRun {
  std::vector<std::string> args;  // begins with "run"
  // NAME=value entries for docker's own environment (the boot-key password, which
  // never stands in the argument list).
  std::vector<std::pair<std::string, std::string>> env;
};

// The launch of the server container from image reference ref. A non-empty
// --data-dir is created (0755), made absolute and stored back into opts, and mounted
// with its .key folder read-only; an empty one means the named volume.
Result<DockerRun> dockerRunArgs(const std::string& ref, server::Options& opts, const server::BootKeys& keys);

}  // namespace zelko::installer
