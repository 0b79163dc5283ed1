#pragma once
// Where and for which network the server is deployed.
#include "server/seams.h"

namespace zelko::server {

// Asks for a missing --mode and --env on a terminal and checks both; the mode is
// settled into the run state. Without a terminal a missing value, and anywhere an
// invalid one, ends the process with a failure line that says how to give it.
void promptDeploymentConfig(const Seams& s);

}  // namespace zelko::server
