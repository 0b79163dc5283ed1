#include "controller/client_mode.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>

#include "common/text.h"
#include "controller/gateway_json.h"
#include "controller/session.h"
#include "controller/trusted_gateway.h"
#include "net/json_body.h"

namespace zelko::controller {

UserMode controllerMode(std::string_view role) {
  const auto word = toLower(trimSpace(role));
  if (word == "investor") return "investor";
  if (word == "enterprise") return "enterprise";
  if (word == "administrator" || word == "admin") return "administrator";
  if (word == "developer") return "developer";
  if (word == "professional" || word == "pro") return "professional";
  return "";
}

std::string userModeDisplayName(std::string_view mode) {
  if (mode.empty()) return "Not verified";
  std::string name(mode);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::optional<std::string> userModeServerFrontend(std::string_view mode) {
  if (mode == "investor" || mode == "enterprise" || mode == "administrator") return "http://localhost:8090";
  if (mode == "developer" || mode == "professional") return "http://localhost:8080";
  return std::nullopt;
}

Status fromJSON(const nlohmann::json& value, ControllerMeResponse& out) {
  if (auto st = net::expectObject(value, "the identity answer"); !st) return st;
  return net::readString(value, "role", out.role);
}

namespace {

struct CurrentMode {
  std::shared_mutex mu;
  ControllerModeState state;
};

CurrentMode& currentMode() {
  static CurrentMode current;
  return current;
}

}  // namespace

ControllerModeState currentControllerMode() {
  auto& current = currentMode();
  std::shared_lock lock(current.mu);
  return current.state;
}

void setCurrentControllerMode(UserMode mode, bool verified) {
  auto& current = currentMode();
  std::unique_lock lock(current.mu);
  current.state = ControllerModeState{std::move(mode), verified};
}

Result<UserMode> lookupControllerMode(const Context& ctx, std::string_view gateway, std::string_view token,
                                      net::HttpClient* client) {
  if (trimSpace(token).empty()) return fail("Controller access token is unavailable");
  auto base = trustedGatewayURL(gateway);
  if (!base) return std::unexpected(base.error());
  auto& http = client ? *client : net::defaultHttpClient();
  ControllerMeResponse me;
  if (auto st = authenticatedControllerJSON(ctx, http, *base + "/api/auth/me", token, me); !st) {
    return fail("verify Controller identity", st.error());
  }
  return controllerMode(me.role);
}

Result<UserMode> refreshControllerMode(const Context& ctx, const Env& env, net::HttpClient* client) {
  auto session = loadControllerSession(env);
  auto mode = session ? lookupControllerMode(ctx, session->gateway, session->token, client)
                      : Result<UserMode>(std::unexpected(session.error()));
  if (!mode) {
    setCurrentControllerMode("", false);
    return mode;
  }
  setCurrentControllerMode(*mode, true);
  return mode;
}

}  // namespace zelko::controller
