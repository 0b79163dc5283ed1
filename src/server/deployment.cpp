#include "server/deployment.h"

#include <fmt/format.h>

#include "server/choice_prompt.h"
#include "common/text.h"

namespace zelko::server {

namespace {

std::optional<std::string> modeAnswer(std::string_view answer) {
  const auto a = toLower(answer);
  if (a == "1" || a == "local") return "local";
  if (a == "2" || a == "cloud") return "cloud";
  return std::nullopt;
}

std::optional<std::string> envAnswer(std::string_view answer) {
  const auto a = toLower(answer);
  if (a == "1" || a == "production" || a == "mainnet") return "production";
  if (a == "2" || a == "testnet") return "testnet";
  return std::nullopt;
}

// Without a terminal nobody can answer: say at once which option does, before the run
// has changed anything.
void requireTerminal(const Seams& s, std::string_view what, std::string_view option) {
  if (canAsk(s)) return;
  s.out->fatalLine(fmt::format("No {} was given and standard input is not a terminal to ask — {}", what, option));
}

}  // namespace

void promptDeploymentConfig(const Seams& s) {
  Options& o = s.opts();
  constexpr std::string_view kModeOption = "pass --mode local or --mode cloud";
  constexpr std::string_view kEnvOption = "pass --env production or --env testnet";
  if (o.mode.empty()) {
    requireTerminal(s, "deployment mode", kModeOption);
    o.mode = askChoice(s, {.menu = "\n  Select deployment mode:\n"
                                   "    1. Local (run server on this machine, GUI monitor shown)\n"
                                   "    2. Cloud (deploy to a remote server over SSH, no GUI)\n",
                           .defaultValue = "local",
                           .hint = "1 (local) or 2 (cloud), or press Enter for local",
                           .howToGive = kModeOption,
                           .accept = modeAnswer});
    s.out->infoLine(fmt::format("Deployment mode: {}", o.mode));
  }
  const auto mode = parseDeploymentMode(o.mode);
  if (!mode) s.out->fatalLine(fmt::format("Invalid deployment mode: {} (must be 'local' or 'cloud')", o.mode));
  s.run->mode = *mode;
  if (o.env.empty()) {
    requireTerminal(s, "environment", kEnvOption);
    o.env = askChoice(s, {.menu = "\n  Select environment:\n"
                                  "    1. Production (mainnet)\n"
                                  "    2. Testnet\n",
                          .defaultValue = "production",
                          .hint = "1 (production) or 2 (testnet), or press Enter for production",
                          .howToGive = kEnvOption,
                          .accept = envAnswer});
    s.out->infoLine(fmt::format("Environment: {}", o.env));
  }
  if (o.env != "production" && o.env != "testnet") {
    s.out->fatalLine(fmt::format("Invalid environment: {} (must be 'production' or 'testnet')", o.env));
  }
}

}  // namespace zelko::server
