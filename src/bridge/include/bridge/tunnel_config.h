#pragma once
// Where the tunnel registry is and who the desktop is there: worked out from the
// Controller session before a tunnel bridge starts.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::bridge {

struct TunnelBridgeConfig {
  std::string controlAddr;  // registry control endpoint, host:port ([host]:port for IPv6)
  std::string relayAddr;    // registry relay endpoint on the same host
  std::string devId;        // the Controller account's owner id
  std::string authToken;    // the Controller session token, without "Bearer "
  std::string localAddr;    // the model bridge's listen address
};

inline constexpr std::uint16_t defaultTunnelControlPort = 13003;
inline constexpr std::uint16_t defaultTunnelRelayPort = 13004;

// The registry's host: the gateway URL's host name, without scheme, user, port or path,
// and without the brackets of an IPv6 literal.
Result<std::string> tunnelHostFromGatewayURL(std::string_view gatewayURL);

// The variable's value when, trimmed, it is a decimal port number from 1 to 65535;
// otherwise the default.
std::uint16_t tunnelPortFromEnv(std::string_view name, std::uint16_t defaultPort, const Env& env = systemEnv());

// "host:port", with the host in square brackets when it contains a colon.
std::string joinHostPort(std::string_view host, std::uint16_t port);

// Checks the gateway URL, asks the gateway who the session belongs to and reads the
// registry's ports from the environment (at every call).
Result<TunnelBridgeConfig> resolveTunnelBridgeConfig(const Context& ctx, std::string_view gatewayURL,
                                                     std::string_view sessionToken, std::string_view localAddr,
                                                     net::HttpClient& client = net::defaultHttpClient(),
                                                     const Env& env = systemEnv());

}  // namespace zelko::bridge
