#pragma once
// Cloud mode: the server container installed and started on a remote Linux host over
// SSH, with the same ports and capabilities as a local install.
#include <chrono>
#include <string>
#include <vector>

#include "cloud/ssh.h"
#include "server/seams.h"

namespace zelko::cloud {

// Where the node keys go on the remote host, below the SSH user's $HOME.
inline constexpr const char* kRemoteKeyDirSuffix = "/.config/zelko-server/.key";
// The launch's secret variables, written beside the key folder only while docker run
// reads them.
inline constexpr const char* kRemoteLaunchEnvSuffix = "/.config/zelko-server/.launch-env";
inline constexpr std::chrono::seconds kRemoteHealthLimit{120};

struct CloudDeployConfig {
  std::string dockerInstallScriptUrl;  // https only
};
// The build's settings.
CloudDeployConfig defaultCloudDeployConfig();

// Completes host, port and user (in the options) and the password (in the run state,
// never printed or stored) from the environment or prompts; ends the process with a
// failure line when one is missing in a non-interactive session.
void promptCloudDeployConfig(const server::Seams& s);

// The whole cloud deployment; returns on success, ends the process through a
// failure line otherwise.
void runCloudDeploy(const server::Seams& s, const CloudDeployConfig& config = defaultCloudDeployConfig());

// The remote command that downloads the install script over HTTPS to a private
// temporary file and runs it from there.
std::string dockerInstallCommand(const std::string& scriptUrl);
Status ensureRemoteDocker(SshRunner& runner, const server::Seams& s, const std::string& scriptUrl);

struct StagedKeys {
  bool root = false;
  bool boot = false;
  bool any() const { return root || boot; }
};
// Moves root.key and boot.key (when found locally) into the remote key folder.
// Problems are warnings; a key whose upload worked is removed locally.
StagedKeys stageRemoteBootKeys(SshRunner& runner, const server::Seams& s);

// The docker argument list of the launch, beginning with "run". The key volume's
// source begins with "$HOME", for the remote shell to expand.
std::vector<std::string> remoteDockerRunArgs(const std::string& imageRef, StagedKeys staged,
                                             const server::Options& opts, const std::string& bootKeyPassword);

// shellJoin, except that a volume or env-file source beginning with "$HOME" keeps
// that word unquoted so the remote shell expands it.
std::string remoteCommandLine(const std::vector<std::string>& args);
// The list with the values of the password variables replaced by a mask.
std::vector<std::string> maskedRunArgs(const std::vector<std::string>& args);

// The launch as it is run: every "-e NAME=secret" pair of a password variable moves
// into the env file (envFile lines), replaced by "--env-file <envFilePath>".
struct RemoteLaunch {
  std::vector<std::string> args;
  std::string envFile;
};
RemoteLaunch withSecretsInEnvFile(const std::vector<std::string>& args, const std::string& envFilePath);

// Follows "docker logs --follow --timestamps" of the container over SSH, printing
// every line, until a line contains marker. The remote command gets the KILL signal
// on every way out.
Status streamRemoteLogsUntilReady(SshRunner& runner, const std::string& marker, const server::Seams& s);

}  // namespace zelko::cloud
