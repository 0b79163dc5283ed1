#pragma once
// The host data directory's default and the installer's state file that remembers it.
#include <filesystem>
#include <string>

#include "common/env.h"
#include "common/paths.h"

namespace zelko::installer {

// <user config dir>/devarizarar/installer-state.json, or empty when there is no
// configuration directory.
std::filesystem::path stateFilePath(const Env& env = systemEnv(), OsFamily os = currentOs());

// The dataDir member of the state file, trimmed; empty when the file is missing,
// unreadable or not the expected JSON.
std::string loadPersistedDataDir(const Env& env = systemEnv(), OsFamily os = currentOs());

// Records dir as the data directory of the last install or update. Failures are
// ignored: the state file only supplies a default.
void savePersistedDataDir(const std::string& dir, const Env& env = systemEnv(),
                          OsFamily os = currentOs());

// The persisted directory when there is one; otherwise on Windows
// %LOCALAPPDATA%\devarizarar (or %USERPROFILE%\AppData\Local\devarizarar); elsewhere
// /var/lib/devarizarar for root and $XDG_DATA_HOME/devarizarar (or
// ~/.local/share/devarizarar) for other users.
std::string defaultDataDir(const Env& env = systemEnv(), OsFamily os = currentOs(), bool admin = false);

}  // namespace zelko::installer
