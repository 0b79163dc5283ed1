#pragma once
// The commands that manage an installed server container: update, start, stop,
// status and uninstall.
#include <functional>

#include "server/seams.h"

namespace zelko::installer {

inline constexpr const char* kStatusFormat =
    R"({"id":"{{.Id}}","status":"{{.State.Status}}","started":"{{.State.StartedAt}}","image":"{{.Config.Image}}"})";

// Pulls and restarts the container; without one, hands over to install (the whole
// install command, which may choose the cloud deployment).
void runUpdate(const server::Seams& s, const std::function<void()>& install);
void runStart(const server::Seams& s);
void runStop(const server::Seams& s);
void runStatus(const server::Seams& s);
void runUninstall(const server::Seams& s);

}  // namespace zelko::installer
