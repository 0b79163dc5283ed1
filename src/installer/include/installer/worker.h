#pragma once
// The install worker: the part of a local install that needs administrative rights.
#include <string>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

// Frees the published ports and runs the container from ref, docker's own output
// shown. The boot-key password goes to docker only through its environment.
Status startContainer(const std::string& ref, const server::Seams& s);

// The local install worker, once edition, mode and environment are settled: Docker
// checks, data directory, keys, image, launch, health wait, log follow and the success
// box. Fails through failure lines.
void runInstallWorker(const server::Seams& s);

}  // namespace zelko::installer
