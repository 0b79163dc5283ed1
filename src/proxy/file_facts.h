#pragma once
// What the proxy asks of the file system beyond reading and writing: the kind of a path
// without following a link (a credential or configuration file that is a link is not
// read), removing a file, and what tells one version of a file or folder from another
// for the watch on the configuration and credentials. One form per system.
#include <filesystem>
#include <string>

#include "common/error.h"

namespace zelko::proxy::detail {

enum class PathKind { missing, regular, link, other };

// The path itself, never a link's target; a path that cannot be examined counts as
// missing (reading or writing it then fails with the reason).
PathKind pathKind(const std::filesystem::path& path);

Status removeFile(const std::filesystem::path& path);

// Appends the path's identity, size, change time and type (without following a link),
// or "-|" when it cannot be read; compared between polls.
void appendFileStamp(std::string& out, const std::filesystem::path& path);

}  // namespace zelko::proxy::detail
