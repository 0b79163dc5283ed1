#include "bridge/tunnel_config.h"

#include <charconv>

#include "common/text.h"
#include "controller/gateway_json.h"
#include "controller/trusted_gateway.h"
#include "net/json_body.h"

namespace zelko::bridge {

Result<std::string> tunnelHostFromGatewayURL(std::string_view gatewayURL) {
  std::string_view rest = gatewayURL;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  // The authority ends at the path, the query or the fragment; a user part before "@"
  // is not the host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host;
  if (rest.starts_with('[')) {
    // An IPv6 literal keeps its colons; the brackets come back when the port is added.
    auto close = rest.find(']');
    host = close == std::string_view::npos ? std::string_view{} : rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return fail("could not resolve tunnel host from gateway URL " + quote(gatewayURL));
  return std::string(host);
}

std::uint16_t tunnelPortFromEnv(std::string_view name, std::uint16_t defaultPort, const Env& env) {
  const std::string raw = env.get(name);
  std::string_view value = trimSpace(raw);
  if (value.starts_with('+')) value.remove_prefix(1);
  long long port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc{} || end != value.data() + value.size() || value.empty()) return defaultPort;
  if (port <= 0 || port > 65535) return defaultPort;
  return static_cast<std::uint16_t>(port);
}

std::string joinHostPort(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

Result<TunnelBridgeConfig> resolveTunnelBridgeConfig(const Context& ctx, std::string_view gatewayURL,
                                                     std::string_view sessionToken, std::string_view localAddr,
                                                     net::HttpClient& client, const Env& env) {
  auto gateway = controller::trustedGatewayURL(gatewayURL);
  if (!gateway) return std::unexpected(gateway.error());
  auto host = tunnelHostFromGatewayURL(*gateway);
  if (!host) return std::unexpected(host.error());

  // The owner keys in the order they are preferred.
  static constexpr std::string_view ownerKeys[] = {"wallet_address", "address", "user_id", "id"};
  std::string owners[4];
  auto identity = controller::authenticatedControllerJSON(
      ctx, client, *gateway + "/api/auth/me", sessionToken, controller::JSONDecoder([&](const nlohmann::json& me) -> Status {
        if (auto st = net::expectObject(me, "Controller identity"); !st) return st;
        for (std::size_t i = 0; i < 4; ++i) {
          if (auto st = net::readString(me, ownerKeys[i], owners[i]); !st) return st;
        }
        return {};
      }));
  if (!identity) return fail("resolve Controller identity for model bridge", identity.error());

  std::string owner;
  for (const auto& candidate : owners) {
    if (auto trimmed = trimSpace(candidate); !trimmed.empty()) {
      owner = std::string(trimmed);
      break;
    }
  }
  if (owner.empty()) return fail("Controller identity has no stable owner id");

  TunnelBridgeConfig config;
  config.controlAddr = joinHostPort(*host, tunnelPortFromEnv("TUNNEL_REGISTRY_CONTROL_PORT", defaultTunnelControlPort, env));
  config.relayAddr = joinHostPort(*host, tunnelPortFromEnv("TUNNEL_REGISTRY_PUBLIC_RELAY_PORT", defaultTunnelRelayPort, env));
  config.devId = std::move(owner);
  config.authToken = std::string(sessionToken);
  config.localAddr = std::string(localAddr);
  return config;
}

}  // namespace zelko::bridge
