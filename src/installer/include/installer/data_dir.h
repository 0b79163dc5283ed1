#pragma once
// The host data directory's default and the installer's state file that remembers it.
#include <filesystem>
#include <string>

#include "common/env.h"
#include "common/paths.h"
#include "server/options.h"

namespace zelko::installer {

// <user config dir>/devarizarar/installer-state.json, or empty when there is no
// configuration directory.
std::filesystem::path stateFilePath(const Env& env = systemEnv(), OsFamily os = currentOs());

// The dataDir member of the state file, trimmed; empty when the file is missing,
// unreadable or not the expected JSON.
std::string loadPersistedDataDir(const Env& env = systemEnv(), OsFamily os = currentOs());

// Records dir as the data directory of the last install or update, keeping what else
// the state file holds. Failures are ignored: the state file only supplies defaults.
void savePersistedDataDir(const std::string& dir, const Env& env = systemEnv(),
                          OsFamily os = currentOs());

// What the last install or update settled, for later commands that are not told
// (update, uninstall). Never holds the boot-key password: only whether one was given.
struct InstallerState {
  std::string dataDir;
  std::string edition;  // "pro", "enterprise" or empty (an explicit image)
  std::string env;      // "production" or "testnet"
  std::string image;    // the image reference the container was created from
  bool bootKeyPassword = false;
  std::string port;  // the host port of the UI / API (and of the health endpoint)
};

// The state file's members; missing or unreadable ones are empty.
InstallerState loadInstallerState(const Env& env = systemEnv(), OsFamily os = currentOs());
// Writes the members that are set (dataDir first, as before), replacing the file.
void saveInstallerState(const InstallerState& state, const Env& env = systemEnv(), OsFamily os = currentOs());

// Takes the recorded port when the command line gave none, so that status, update and
// the monitor look where the install put the server. Gives whether it did.
bool adoptRecordedPort(server::Options& o, const InstallerState& state);

// The persisted directory when there is one; otherwise on Windows
// %LOCALAPPDATA%\devarizarar (or %USERPROFILE%\AppData\Local\devarizarar); elsewhere
// /var/lib/devarizarar for root and $XDG_DATA_HOME/devarizarar (or
// ~/.local/share/devarizarar) for other users.
std::string defaultDataDir(const Env& env = systemEnv(), OsFamily os = currentOs(), bool admin = false);

}  // namespace zelko::installer
