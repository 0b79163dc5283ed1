#include "server/options.h"

#include <optional>

#include "common/text.h"

namespace zelko::server {

std::optional<DeploymentMode> parseDeploymentMode(std::string_view text) {
  if (text == "local") return DeploymentMode::local;
  if (text == "cloud") return DeploymentMode::cloud;
  return std::nullopt;
}

std::string_view deploymentModeName(DeploymentMode mode) {
  return mode == DeploymentMode::cloud ? "cloud" : "local";
}

namespace {

struct OptionDef {
  const char* name;
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
  const char* help;
};

// Registered in this order; the help texts are the parser's descriptions only, the
// usage text replaces the parser's own listing.
const OptionDef kOptions[] = {
    {"image", &Options::image, nullptr, "Docker Hub image name"},
    {"tag", &Options::tag, nullptr, "Image tag to pull and run"},
    {"port", &Options::port, nullptr, "Host port to expose the ZELKO gateway on"},
    {"data-dir", &Options::dataDir, nullptr,
     "Host directory for persistent node data (mounted at /var/lib/devarizarar)"},
    {"privileged", nullptr, &Options::privileged,
     "Run container with --privileged instead of targeted capabilities"},
    {"quiet", nullptr, &Options::quiet, "Suppress progress output and skip GUI (errors only)"},
    {"remove-image", nullptr, &Options::removeImage, "Also remove the Docker image when uninstalling"},
    {"yes", nullptr, &Options::yes, "Stop programs that hold the server's ports without asking"},
    {"mode", &Options::mode, nullptr, "Deployment mode: local or cloud (interactive if not set)"},
    {"env", &Options::env, nullptr, "Environment: production or testnet (interactive if not set)"},
    {"edition", &Options::edition, nullptr, "Server edition: pro or enterprise (interactive if not set)"},
    {"ssh-host", &Options::sshHost, nullptr, "Cloud mode: remote host to deploy to (interactive if not set)"},
    {"ssh-port", &Options::sshPort, nullptr, "Cloud mode: remote SSH port"},
    {"ssh-user", &Options::sshUser, nullptr, "Cloud mode: remote SSH username (interactive if not set)"},
    {"config", &Options::config, nullptr, "proxy: configuration file to run instead of the model bridge's"},
};

const OptionDef* findOption(std::string_view name) {
  for (const auto& def : kOptions) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// The boolean spellings a switch accepts after "=".
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

ParseOutcome failure(std::string message) { return {ParseOutcome::error, std::move(message)}; }

}  // namespace

ParseOutcome parseOptions(std::span<const std::string> args, Options& opts) {
  std::vector<std::string> given;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);
    ++i;
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const OptionDef* def = findOption(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") return {ParseOutcome::help, {}};
      if (name == "version" && !hasValue) return {ParseOutcome::version, {}};
      return failure("flag provided but not defined: -" + name);
    }
    if (def->flag != nullptr) {
      bool on = true;
      if (hasValue) {
        auto parsed = parseBool(value);
        if (!parsed) return failure("invalid boolean value " + quote(value) + " for -" + name + ": parse error");
        on = *parsed;
      }
      opts.*(def->flag) = on;
    } else {
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return failure("flag needs an argument: -" + name);
      opts.*(def->text) = value;
    }
    given.push_back(name);
  }
  for (const auto& name : given) {
    if (name == "image") opts.imageGiven = true;
    if (name == "tag") opts.tagGiven = true;
    if (name == "edition") opts.editionGiven = true;
    if (name == "privileged") opts.privilegedGiven = true;
    if (name == "data-dir") opts.dataDirGiven = true;
    if (name == "port") opts.portGiven = true;
  }
  ParseOutcome done;
  done.rest = i;
  return done;
}

}  // namespace zelko::server
