#pragma once
// The install worker: the part of an install that needs administrative rights.
#include <string>

#include "common/error.h"
#include "installer/seams.h"

namespace zelko::installer {

// Asks for a missing --mode and --env (always, whatever the console) and checks both;
// an invalid value ends the process with a failure line.
void promptDeploymentConfig(const Seams& s = defaultSeams());

// Frees the published ports and runs the container from ref, docker's own output
// shown. The boot-key password goes to docker only through its environment.
Status startContainer(const std::string& ref, const Seams& s = defaultSeams());

// The `install-worker` command: Docker checks, data directory, keys, image, launch,
// health wait, log follow and the success box. Fails through failure lines.
void runInstallWorker(const Seams& s = defaultSeams());

}  // namespace zelko::installer
