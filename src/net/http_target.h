#pragma once
// The parts of an http:// address that the plain client connects and asks by, and
// which addresses are on this machine.
#include <optional>
#include <string>
#include <string_view>

namespace zelko::net {

struct HttpTarget {
  std::string host;        // without the brackets of an IPv6 literal
  std::string hostHeader;  // as the address gave it: host and port
  int port = 80;
  std::string path;  // the path and query, never empty
};

// Empty for anything but a well-formed http:// address without user information.
std::optional<HttpTarget> parseHttpURL(std::string_view url);

bool isLoopbackHost(std::string_view host);

}  // namespace zelko::net
