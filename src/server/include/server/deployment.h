#pragma once
// Where and for which network the server is deployed.
#include "server/seams.h"

namespace zelko::server {

// Asks for a missing --mode and --env (always, whatever the console) and checks both;
// the mode is settled into the run state. An invalid value ends the process with a
// failure line.
void promptDeploymentConfig(const Seams& s);

}  // namespace zelko::server
