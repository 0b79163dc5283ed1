#pragma once
// The cloud deployment lives in a library above this one (it reuses the container
// facts, key search and prompts from here). The program registers it at start, and
// install / install-worker hand over to it in cloud mode.
#include <functional>

#include "installer/seams.h"

namespace zelko::installer {

using CloudDeploy = std::function<void(const Seams&)>;

void setCloudDeploy(CloudDeploy deploy);

// Runs the registered cloud deployment; without one, ends with a failure line that
// says it is not part of this build.
void runCloudDeploy(const Seams& s = defaultSeams());

}  // namespace zelko::installer
