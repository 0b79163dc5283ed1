#pragma once
// What the installed server container was created with, as the engine reports it, and
// the settings that an update keeps from it when the command line does not say.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "installer/data_dir.h"
#include "server/options.h"
#include "server/seams.h"

namespace zelko::installer {

// docker inspect's format for the facts below. The environment is asked for by name
// only: the values may hold the boot-key password.
inline constexpr const char* kInstalledFormat =
    R"({"image":{{json .Config.Image}},"args":{{json .Args}},"privileged":{{json .HostConfig.Privileged}},)"
    R"("mounts":{{json .Mounts}},)"
    R"("envNames":[{{range $i, $e := .Config.Env}}{{if $i}},{{end}}{{json (index (split $e "=") 0)}}{{end}}]})";

struct InstalledContainer {
  std::string image;              // Config.Image
  std::vector<std::string> args;  // the server command's arguments
  // The host folder mounted at the data path; empty with dataIsVolume for a volume;
  // nullopt when nothing is mounted there.
  std::optional<std::string> dataDir;
  bool dataIsVolume = false;
  std::vector<std::string> envNames;
  bool privileged = false;
};

// Reads the output of kInstalledFormat; a parse error for anything else.
Result<InstalledContainer> parseInstalledContainer(std::string_view text);
// docker inspect of the container "devarizarar".
Result<InstalledContainer> inspectInstalledContainer(const server::Seams& s);
// The same facts as the state file recorded them at the last install or update;
// nullopt when it recorded no image.
std::optional<InstalledContainer> installedFromState(const InstallerState& state);

// "repo/name:tag" split at the tag's colon (a registry port is not a tag); the tag is
// empty when there is none.
std::pair<std::string, std::string> splitImageReference(std::string_view ref);

// Fills the edition (or image and tag), environment, data directory and privileges that the
// options do not give from the installed container. Gives the phrases that say what
// was kept ("edition enterprise", "environment production", "data directory /srv").
std::vector<std::string> adoptInstalledSettings(server::Options& o, const InstalledContainer& c,
                                                const InstallerState& state);

// Whether the container was given the boot-key password (its variables are set).
bool hadBootKeyPassword(const InstalledContainer& c);

}  // namespace zelko::installer
