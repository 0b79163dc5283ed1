#pragma once
// The process-wide option values and the command-line parser's exact rules.
#include <span>
#include <string>
#include <vector>

namespace zelko::installer {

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
  std::string mode;
  std::string env;
  std::string edition;
  std::string sshHost;
  std::string sshPort = kDefaultSshPort;
  std::string sshUser;

  // Set when --image / --tag occurred on the command line, even with the default value.
  bool imageGiven = false;
  bool tagGiven = false;

  // argv[0] as the program was started.
  std::string programPath;
  // The arguments after the command word, passed on to child processes.
  std::vector<std::string> commandArgs;
};

// The one set of option values of this process.
Options& options();

struct ParseOutcome {
  enum Kind { ok, help, error } kind = ok;
  std::string message;  // for error: the single message line, without line feed
};

// Parses option arguments into opts (defaults already in place) and sets the markers.
// Stops at the first non-option argument or after a lone "--".
ParseOutcome parseOptions(std::span<const std::string> args, Options& opts);

}  // namespace zelko::installer
