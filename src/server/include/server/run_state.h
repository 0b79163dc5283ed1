#pragma once
// One run of a command: the options it was given and what its flows settle on the way.
// Flows reach it through their seams; nothing of it is process-wide, and the secrets in
// it are never written to disk or printed.
#include <string>

#include "server/options.h"

namespace zelko::server {

// What the key staging and the password prompt leave for the container launch.
struct BootKeys {
  std::string password;   // the boot-key password, empty until typed
  std::string stagedDir;  // where root.key / boot.key were staged, empty when none was
  bool rootStaged = false;
  bool bootStaged = false;
};

struct RunState {
  Options opts;
  // Settled from --mode or the question by promptDeploymentConfig.
  DeploymentMode mode = DeploymentMode::local;
  BootKeys bootKeys;
  // Cloud mode: from ZELKO_SSH_PASSWORD or the masked prompt.
  std::string sshPassword;
};

}  // namespace zelko::server
