#include "server/deployment.h"

#include <fmt/format.h>

#include "common/prompt.h"
#include "common/text.h"

namespace zelko::server {

namespace {

std::string askChoice(const Seams& s, std::string_view menu) {
  s.out->writeOut(menu);
  s.out->writeOut("  Enter your choice (1 or 2): ");
  // Read errors and the end of input are not fatal: whatever was read is the answer.
  return std::string(trimSpace(readLine(s.stdinFd).text));
}

}  // namespace

void promptDeploymentConfig(const Seams& s) {
  Options& o = s.opts();
  if (o.mode.empty()) {
    const auto answer = askChoice(s,
                                  "\n  Select deployment mode:\n"
                                  "    1. Local (run server on this machine, GUI monitor shown)\n"
                                  "    2. Cloud (deploy to a remote server over SSH, no GUI)\n");
    o.mode = deploymentModeName(answer == "2" ? DeploymentMode::cloud : DeploymentMode::local);
    s.out->infoLine(fmt::format("Deployment mode: {}", o.mode));
  }
  const auto mode = parseDeploymentMode(o.mode);
  if (!mode) s.out->fatalLine(fmt::format("Invalid deployment mode: {} (must be 'local' or 'cloud')", o.mode));
  s.run->mode = *mode;
  if (o.env.empty()) {
    const auto answer = askChoice(s,
                                  "\n  Select environment:\n"
                                  "    1. Production (mainnet)\n"
                                  "    2. Testnet\n");
    o.env = answer == "2" ? "testnet" : "production";
    s.out->infoLine(fmt::format("Environment: {}", o.env));
  }
  if (o.env != "production" && o.env != "testnet") {
    s.out->fatalLine(fmt::format("Invalid environment: {} (must be 'production' or 'testnet')", o.env));
  }
}

}  // namespace zelko::server
