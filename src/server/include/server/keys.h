#pragma once
// Node identity keys (root.key, enterprise.key, boot.key): finding them next to the
// installer or where variables point, staging and moving them into the folders the
// container sees, and asking for a key path when none is found. Key contents are
// opaque: copied byte for byte, never parsed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::server {

inline constexpr const char* kRootKeyVars[] = {"ZELKO_ROOT_KEY_PATH", "ORACLE_ROOT_KEY_PATH"};
inline constexpr const char* kBootKeyVars[] = {"ZELKO_BOOT_KEY_PATH"};

// The first existing non-directory among: each variable's value (trimmed, empty ones
// skipped), the running executable's folder joined with name, the working directory
// joined with name.
std::optional<std::filesystem::path> findHostKey(const std::string& name, const std::vector<std::string>& vars,
                                                 const Seams& s);

// Reads all of source and writes it to destination (created or truncated) with
// exactly mode.
Status copyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::filesystem::perms mode);

// Where root.key and boot.key are staged: <data dir>/config, else
// ~/.devarizarar/keys, else <temp>/devarizarar/config.
std::filesystem::path defaultKeysDir(const Seams& s);

// Copies root.key and boot.key (when found) into defaultKeysDir() and records them in
// the run's boot keys. Problems are warnings; never fails.
void stageBootKeys(const Seams& s);

// Makes sure <dataDir>/.key holds root.key, enterprise.key or boot.key: reports one
// already there, else moves the first found next to the executable or in the working
// directory, else asks for a path on standard input (an empty answer skips).
Status ensureNodeKey(const std::string& dataDir, const Seams& s);

// True when dir is not empty and holds an entry called name.
bool stagedNodeKeyPresent(const std::string& dir, const std::string& name);

}  // namespace zelko::server
