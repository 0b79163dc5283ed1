#pragma once
// The commands that manage an installed server container: update, start, stop,
// status and uninstall.
#include "installer/seams.h"

namespace zelko::installer {

inline constexpr const char* kStatusFormat =
    R"({"id":"{{.Id}}","status":"{{.State.Status}}","started":"{{.State.StartedAt}}","image":"{{.Config.Image}}"})";

void runUpdate(const Seams& s = defaultSeams());
void runStart(const Seams& s = defaultSeams());
void runStop(const Seams& s = defaultSeams());
void runStatus(const Seams& s = defaultSeams());
void runUninstall(const Seams& s = defaultSeams());

}  // namespace zelko::installer
