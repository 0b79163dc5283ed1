#include "installer/cloud_hook.h"

namespace zelko::installer {

namespace {

CloudDeploy& registered() {
  static CloudDeploy deploy;
  return deploy;
}

}  // namespace

void setCloudDeploy(CloudDeploy deploy) { registered() = std::move(deploy); }

void runCloudDeploy(const Seams& s) {
  if (!registered()) s.out->fatalLine("The cloud deployment is not available in this build yet");
  registered()(s);
}

}  // namespace zelko::installer
