#pragma once
// The server edition and the image and tag it chooses.
#include <optional>
#include <string>
#include <string_view>

#include "server/seams.h"

namespace zelko::server {

// "pro" for 1/pro/debian, "enterprise" for 2/kali/enterprise (trimmed, any case).
std::optional<std::string> canonicalEdition(std::string_view value);

// The edition's default tag: debian-latest or kali-latest.
std::string editionTag(std::string_view edition);

// Settles edition, image and tag in the options: an explicit --image is kept as
// given; otherwise the edition (asked for on an interactive console when missing)
// picks the default repository and, unless --tag was given, the tag. An unknown
// edition ends the process with a failure line.
void promptServerEdition(const Seams& s);

}  // namespace zelko::server
