#include "commands/install.h"

#include "installer/install.h"
#include "installer/worker.h"
#include "server/deployment.h"
#include "server/edition.h"

namespace zelko::commands {

namespace {

// Asks what is missing; gives whether the run deploys to the cloud.
bool settleDeployment(const server::Seams& s) {
  server::promptServerEdition(s);
  server::promptDeploymentConfig(s);
  return s.run->mode == server::DeploymentMode::cloud;
}

}  // namespace

void runInstallCommand(const server::Seams& s, const CloudDeploy& cloud) {
  if (settleDeployment(s)) {
    cloud(s);
    return;
  }
  // With rights the worker runs here, as the install-worker command would.
  installer::runInstall(s, [&] { runInstallWorkerCommand(s, cloud); });
}

void runInstallWorkerCommand(const server::Seams& s, const CloudDeploy& cloud) {
  if (settleDeployment(s)) {
    cloud(s);
    return;
  }
  installer::runInstallWorker(s);
}

}  // namespace zelko::commands
