#pragma once
// The account's mode, looked up from the role that the gateway reports, and the
// process-wide current mode that the desktop panel shows.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "net/http_client.h"

namespace zelko::controller {

// "investor", "enterprise", "administrator", "developer", "professional", or empty
// when the role is not one the client knows.
using UserMode = std::string;

// The mode of a role word, after trimming and lower-casing it ("Admin " -> "administrator").
UserMode controllerMode(std::string_view role);
// "Investor", ..., or "Not verified" for the empty mode.
std::string userModeDisplayName(std::string_view mode);
// The local server frontend that the mode opens, or nullopt for the empty mode.
std::optional<std::string> userModeServerFrontend(std::string_view mode);

// The answer of GET /api/auth/me, as far as the mode needs it.
struct ControllerMeResponse {
  std::string role;
};
Status fromJSON(const nlohmann::json& value, ControllerMeResponse& out);

struct ControllerModeState {
  UserMode mode;
  bool verified = false;  // the last lookup succeeded
};
// The process-wide current mode; readers get a copy.
ControllerModeState currentControllerMode();
void setCurrentControllerMode(UserMode mode, bool verified);

// Asks the gateway for the account's role. Without a client, the default one is used.
Result<UserMode> lookupControllerMode(const Context& ctx, std::string_view gateway, std::string_view token,
                                      net::HttpClient* client = nullptr);

// Loads the stored session, looks the mode up and records the outcome as the current
// mode (cleared on any failure). Callers give the context a deadline (10 seconds).
Result<UserMode> refreshControllerMode(const Context& ctx, const Env& env = systemEnv(),
                                       net::HttpClient* client = nullptr);

}  // namespace zelko::controller
