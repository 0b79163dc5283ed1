#pragma once
// The install and install-worker commands: settle edition, mode and environment, then
// hand over to the local deployment or the cloud one.
#include <functional>

#include "server/seams.h"

namespace zelko::commands {

// Deploys to the remote host named in the options (cloud::runCloudDeploy).
using CloudDeploy = std::function<void(const server::Seams&)>;

// `install`: in local mode the install (an elevated worker, then the monitor); in cloud
// mode the deployment over SSH, neither elevated nor followed by the monitor.
void runInstallCommand(const server::Seams& s, const CloudDeploy& cloud);

// `install-worker` (what an elevated install runs): in local mode the worker itself.
void runInstallWorkerCommand(const server::Seams& s, const CloudDeploy& cloud);

}  // namespace zelko::commands
