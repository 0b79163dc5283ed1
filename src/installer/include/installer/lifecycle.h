#pragma once
// The commands that manage an installed server container: update, start, stop,
// status and uninstall.
#include <functional>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

inline constexpr const char* kStatusFormat =
    R"({"id":"{{.Id}}","status":"{{.State.Status}}","started":"{{.State.StartedAt}}","image":"{{.Config.Image}}"})";

// Ends the command for a docker query that failed: "Docker is not reachable: %v" with
// how to start the engine (or the install guide when docker is missing), or the
// query's own failure.
[[noreturn]] void failDockerUnreachable(const Error& e, const server::Seams& s);

// Pulls and restarts the container; without one, hands over to install (the whole
// install command, which may choose the cloud deployment).
void runUpdate(const server::Seams& s, const std::function<void()>& install);
void runStart(const server::Seams& s);
void runStop(const server::Seams& s);
void runStatus(const server::Seams& s);
void runUninstall(const server::Seams& s);

}  // namespace zelko::installer
