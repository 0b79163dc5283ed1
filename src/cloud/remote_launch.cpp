#include <array>

#include "cloud/deploy.h"
#include "cloud/shell_quote.h"
#include "server/container.h"

namespace zelko::cloud {

namespace {

constexpr std::array<std::string_view, 2> kSecretVars = {"ORACLE_KEY_PASSWORD=", "BOOT_KEY_PASSWORD="};
constexpr std::string_view kMask = "********";

bool isSecretAssignment(std::string_view arg) {
  for (auto prefix : kSecretVars) {
    if (arg.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> remoteDockerRunArgs(const std::string& imageRef, StagedKeys staged,
                                             const server::Options& opts, const std::string& bootKeyPassword) {
  using namespace server;
  std::vector<std::string> a = {"run", "--detach", "--name", kContainerName, "--restart", kRestartPolicy};
  for (const auto& pub : publishedPorts(opts.port)) {
    a.push_back("--publish");
    a.push_back(pub);
  }
  for (auto& arg : privilegeArgs(opts.privileged)) a.push_back(std::move(arg));
  a.push_back("--volume");
  a.push_back(std::string(kDataVolume) + ":" + kContainerDataPath);
  if (staged.any()) {
    a.push_back("--volume");
    a.push_back(std::string("$HOME") + kRemoteKeyDirSuffix + ":" + kKeyMountTarget + ":ro");
  }
  if (!bootKeyPassword.empty()) {
    if (staged.root) {
      a.push_back("-e");
      a.push_back("ORACLE_KEY_PASSWORD=" + bootKeyPassword);
    }
    if (staged.boot) {
      a.push_back("-e");
      a.push_back("BOOT_KEY_PASSWORD=" + bootKeyPassword);
    }
  }
  a.push_back(imageRef);
  a.push_back(kServerCommand);
  if (opts.env == "production") a.push_back(kProductionArg);
  return a;
}

std::string remoteCommandLine(const std::vector<std::string>& args) {
  std::string line = "docker";
  for (std::size_t i = 0; i < args.size(); ++i) {
    line.push_back(' ');
    const bool source = i > 0 && (args[i - 1] == "--volume" || args[i - 1] == "--env-file");
    if (source && args[i].starts_with("$HOME")) {
      line += "$HOME" + shellQuote(std::string_view(args[i]).substr(5));
    } else {
      line += shellQuote(args[i]);
    }
  }
  return line;
}

std::vector<std::string> maskedRunArgs(const std::vector<std::string>& args) {
  std::vector<std::string> masked = args;
  for (std::size_t i = 1; i < masked.size(); ++i) {
    if (masked[i - 1] == "-e" && isSecretAssignment(masked[i])) {
      masked[i] = masked[i].substr(0, masked[i].find('=') + 1) + std::string(kMask);
    }
  }
  return masked;
}

RemoteLaunch withSecretsInEnvFile(const std::vector<std::string>& args, const std::string& envFilePath) {
  RemoteLaunch launch;
  bool fileArgAdded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-e" && i + 1 < args.size() && isSecretAssignment(args[i + 1])) {
      launch.envFile += args[i + 1] + "\n";
      if (!fileArgAdded) {
        launch.args.push_back("--env-file");
        launch.args.push_back(envFilePath);
        fileArgAdded = true;
      }
      ++i;
      continue;
    }
    launch.args.push_back(args[i]);
  }
  return launch;
}

}  // namespace zelko::cloud
