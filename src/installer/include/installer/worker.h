#pragma once
// The install worker: the part of a local install that needs administrative rights.
#include <string>

#include "common/error.h"
#include "installer/data_dir.h"
#include "server/seams.h"

namespace zelko::installer {

// Frees the published ports and runs the container from ref, docker's own output
// shown. The boot-key password goes to docker only through its environment.
// A refused run leaves no created-but-never-started container behind, and its error
// carries docker's reason.
Status startContainer(const std::string& ref, const server::Seams& s);

// What this run settled, for the state file after a launch.
InstallerState settledState(const server::Seams& s);

// The hint under a failed launch: for a capability the engine does not know, that
// the engine is too old or --privileged avoids it; otherwise the general eBPF hint.
std::string launchFailureHint(const Error& e);

// Pulls ref; when the pull fails but the engine has the image already, warns and
// goes on with it (pulled stays false). An unreachable engine or a missing image
// keeps the pull's error.
Status pullOrUseLocalImage(const std::string& ref, const server::Seams& s, bool& pulled);

// The local install worker, once edition, mode and environment are settled: Docker
// checks, data directory, keys, image, launch, health wait, log follow and the success
// box. Fails through failure lines.
void runInstallWorker(const server::Seams& s);

}  // namespace zelko::installer
