#pragma once
// The proxy that a WebSocket connection goes through, taken from the environment the
// way the HTTP client takes it: HTTPS_PROXY for wss, HTTP_PROXY for ws (upper case
// first, then lower case), NO_PROXY for the exceptions, and never for loopback hosts.
#include <optional>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"

namespace zelko::host {

// An HTTP proxy reached with CONNECT.
struct ProxyEndpoint {
  std::string host;
  std::string port;
  // "Basic ..." when the proxy URL carries a user name; empty otherwise.
  std::string authorization;
};

// nullopt when the host is reached directly. An unusable proxy setting is an error.
Result<std::optional<ProxyEndpoint>> proxyForWebSocket(const Env& env, bool secure, std::string_view host,
                                                       std::string_view port);

// True when a NO_PROXY list names the host (and port, where the entry has one): "*",
// the name or a parent domain of it, ".domain" for subdomains only, an address, or an
// address block such as 10.0.0.0/8 or fd00::/8 that holds the host's address.
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace zelko::host
