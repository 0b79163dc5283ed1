#pragma once
// Quoting for command lines that a remote POSIX shell reads.
#include <string>
#include <string_view>
#include <vector>

namespace zelko::cloud {

// The word in single quotes, every "'" written as '\'' — always quoted, also when
// empty ('') or when it needs no quoting.
std::string shellQuote(std::string_view word);

// "docker" followed by every argument quoted with shellQuote, joined by blanks. The
// list begins with the docker sub-command ("run", "pull", ...).
std::string shellJoin(const std::vector<std::string>& args);

}  // namespace zelko::cloud
