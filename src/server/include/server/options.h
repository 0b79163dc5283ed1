#pragma once
// The option values of a run, the command-line parser's exact rules, and the
// deployment mode that --mode names.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::server {

inline constexpr const char* kDefaultImage = "vezozozaz/devarizarar";
inline constexpr const char* kDefaultTag = "latest";
inline constexpr const char* kDefaultPort = "8090";
inline constexpr const char* kDefaultSshPort = "22";

struct Options {
  std::string image = kDefaultImage;
  std::string tag = kDefaultTag;
  std::string port = kDefaultPort;
  std::string dataDir;
  bool privileged = false;
  bool quiet = false;
  bool removeImage = false;
  // Programs holding the server's ports are stopped without asking, also on a terminal.
  bool yes = false;
  std::string mode;  // --mode as given; the run's DeploymentMode is settled from it
  std::string env;
  std::string edition;
  std::string sshHost;
  std::string sshPort = kDefaultSshPort;
  std::string sshUser;
  // proxy: the configuration file to run instead of the model bridge's own.
  std::string config;

  // Set when --image / --tag occurred on the command line, even with the default value.
  bool imageGiven = false;
  bool tagGiven = false;
  bool editionGiven = false;
  bool privilegedGiven = false;
  bool dataDirGiven = false;
  bool portGiven = false;

  // argv[0] as the program was started.
  std::string programPath;
  // The arguments after the command word, passed on to child processes.
  std::vector<std::string> commandArgs;
};

// Where the server is deployed: on this machine through docker, or on a remote host
// over SSH.
enum class DeploymentMode { local, cloud };

// The mode that --mode names ("local" or "cloud", exactly); nullopt for anything else.
std::optional<DeploymentMode> parseDeploymentMode(std::string_view text);
// "local" or "cloud".
std::string_view deploymentModeName(DeploymentMode mode);

struct ParseOutcome {
  enum Kind { ok, help, version, error } kind = ok;
  std::string message;  // for error: the single message line, without line feed
  // For ok: the index of the first argument that was not read as an option (the
  // arguments' count when all were); a lone "--" is skipped over, not counted.
  std::size_t rest = 0;
};

// Parses option arguments into opts (defaults already in place) and sets the markers.
// Stops at the first non-option argument or after a lone "--". "-version" and
// "--version" ask for the version block the way "-h" asks for the usage.
ParseOutcome parseOptions(std::span<const std::string> args, Options& opts);

}  // namespace zelko::server
