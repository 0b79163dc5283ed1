#pragma once
// Where the user's files live, and file writes with explicit modes.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"

namespace zelko {

namespace fs = std::filesystem;

enum class OsFamily { linux, macos, windows };
OsFamily currentOs();

// The path that UTF-8 text names. Every text of ours is UTF-8, while the Windows
// standard library reads a narrow string in the C runtime's code page: a folder named
// "Zoë" would become another folder. Text that may not be ASCII becomes a path here.
fs::path pathFromUtf8(std::string_view text);

// The user's home directory: USERPROFILE on Windows, HOME elsewhere.
Result<fs::path> homeDir(const Env& env = systemEnv(), OsFamily os = currentOs());
// The user's configuration directory: Windows AppData; macOS
// ~/Library/Application Support; elsewhere XDG_CONFIG_HOME (when absolute) or ~/.config.
Result<fs::path> userConfigDir(const Env& env = systemEnv(), OsFamily os = currentOs());
// The running executable with links resolved.
Result<fs::path> executablePath();

// Caps for files that others can put in our place. The installer state and the
// Controller session are a few hundred bytes; anything near 1 MiB is not ours.
inline constexpr std::size_t kSmallFileCap = std::size_t(1) << 20;
// Keys, known_hosts and uploads: generous, yet far from filling memory.
inline constexpr std::size_t kDefaultFileCap = std::size_t(16) << 20;

// Reads a whole file that someone else may have replaced by anything: it is opened
// without blocking (a FIFO would wait for a writer forever), checked on the open
// descriptor to be a regular file (a link to /dev/zero never ends), and read only up
// to maxBytes. Errors: "open <path>: ..." (ErrorKind::notFound or permission as the
// system says), "read <path>: not a regular file", "read <path>: larger than N bytes".
Result<std::string> readFile(const fs::path& path, std::size_t maxBytes = kDefaultFileCap);
// Creates or truncates the file and writes all of data; a new file gets mode (less the
// umask), an existing file keeps its mode.
Status writeFile(const fs::path& path, std::string_view data, fs::perms mode);
// Appends line to the file, creating it with mode (less the umask) when missing. When
// the file is not empty and does not end in a line feed, one is written first, so the
// line never runs on from the last one.
Status appendLine(const fs::path& path, std::string_view line, fs::perms mode);
// Creates the folder and its missing parents with mode (less the umask).
Status createDirs(const fs::path& path, fs::perms mode);
// Replaces path whole: writes a temporary file named prefix + random text in the same
// folder with exactly mode, flushes it, and renames it over path. Readers see the old
// file or the new one, never a mixture. The temporary file is removed on failure.
// The two halves of atomicReplace, for callers that report them differently:
// a file named prefix + random text in dir holding data with exactly mode, flushed to
// disk (nothing is left behind on failure)...
Result<fs::path> writeTemporaryFile(const fs::path& dir, std::string_view prefix, std::string_view data,
                                    fs::perms mode);
// ...and its rename over the destination (the temporary file is removed on failure).
Status renameReplacing(const fs::path& from, const fs::path& to);
Status atomicReplace(const fs::path& path, std::string_view data, fs::perms mode,
                     std::string_view tempPrefix = "");

}  // namespace zelko
