#include "common/text.h"
#include "host/runtime.h"
#include "net/json_body.h"

namespace zelko::host {
namespace {

// An error answer is quoted only this far.
constexpr std::size_t errorQuoteBytes = 4096;

std::string gatewayBase(const std::string& gateway) {
  std::string base = gateway;
  while (endsWith(base, "/")) base.pop_back();
  return base;
}

}  // namespace

Status HostRuntime::authorizedJSON(const Context& ctx, std::string_view method, const std::string& path,
                                   const nlohmann::json& body, nlohmann::json* result,
                                   std::initializer_list<int> accepted) {
  net::HttpRequest request;
  request.method = std::string(method);
  request.url = gatewayBase(session_.gateway) + path;
  request.headers.emplace_back("Authorization", "Bearer " + session_.token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.timeout = settings_.requestTimeout;
  // Without a result only an error answer's quote is read.
  request.maxBody = result ? net::kDefaultBodyCap : errorQuoteBytes;
  auto response = client_->send(ctx, request);
  if (!response) return std::unexpected(response.error());
  if (std::find(accepted.begin(), accepted.end(), response->status) != accepted.end()) {
    if (!result) return {};
    auto value = net::decodeFirstJSONValue(response->body);
    if (!value) return std::unexpected(value.error());
    *result = std::move(*value);
    return {};
  }
  const std::string_view quoted = std::string_view(response->body).substr(0, errorQuoteBytes);
  return fail("gateway returned " + response->statusText() + ": " + std::string(trimSpace(quoted)),
              ErrorKind::generic, response->status);
}

Status HostRuntime::registerHost(const Context& ctx) {
  const auto state = activeBadgeState();
  nlohmann::json body = {
      {"badge_nft_ids", state.badgeIDsJSON()},
      {"browser_version", settings_.platform},
      {"capabilities", state.capabilitiesJSON()},
      {"dve_uri", identity_.DVEURI},
      {"extension_id", identity_.MachineID},
      {"is_remote", false},
      {"node_id", identity_.NodeID},
      {"tee_type", "software"},
      {"wallet_address", identity_.WalletAddress},
  };
  return authorizedJSON(requestContext(ctx), "POST", "/api/v1/dve/nodes", body, nullptr, {200, 201});
}

Status HostRuntime::putStatus(const Context& ctx, const std::string& suffix, nlohmann::json body) {
  return authorizedJSON(requestContext(ctx), "PUT",
                        "/api/v1/dve/nodes/" + escapePathSegment(identity_.NodeID) + suffix, body, nullptr, {200});
}

Status HostRuntime::syncRegistration(const Context& ctx) {
  const auto state = activeBadgeState();
  return putStatus(ctx, "/status",
                   {{"badge_nft_ids", state.badgeIDsJSON()},
                    {"capabilities", state.capabilitiesJSON()},
                    {"node_id", identity_.NodeID}});
}

Status HostRuntime::heartbeat(const Context& ctx) {
  const auto state = activeBadgeState();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
  return putStatus(ctx, "/heartbeat",
                   {{"badge_nft_ids", state.badgeIDsJSON()},
                    {"capabilities", state.capabilitiesJSON()},
                    {"node_id", identity_.NodeID},
                    {"timestamp", millis}});
}

}  // namespace zelko::host
