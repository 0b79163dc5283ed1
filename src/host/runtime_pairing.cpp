#include "common/text.h"
#include "host/runtime.h"

namespace zelko::host {

WebSocketOptions HostRuntime::relayOptions() const {
  WebSocketOptions options;
  options.env = &env();
  options.readLimit = maxRelayMessageBytes;
  return options;
}

Result<HostPairing> HostRuntime::issuePairing(const Context& ctx) {
  nlohmann::json body = {
      {"capabilities", {"supervisor.status", "supervisor.session.input", "supervisor.session.signal"}},
      {"one_time_use", true},
      {"session_id", hostShellSession},
      {"ttl_seconds", 300},
  };
  nlohmann::json answer;
  // The gateway answers 201 Created; 200 is accepted as well.
  if (auto st = authorizedJSON(requestContext(ctx), "POST", "/api/v1/cli-supervisor/pairings", body, &answer,
                               {200, 201});
      !st) {
    return std::unexpected(st.error());
  }
  HostPairing pairing;
  if (auto st = fromJSON(answer, pairing); !st) return std::unexpected(st.error());
  if (!pairingIsComplete(pairing)) return fail("gateway issued an incomplete host pairing payload");
  return pairing;
}

Result<HostPairing> HostRuntime::pair(const Context& ctx) {
  auto pairing = issuePairing(ctx);
  if (!pairing) return std::unexpected(pairing.error());

  auto shell = settings_.startShell ? settings_.startShell() : startHostProcess();
  if (!shell) return std::unexpected(shell.error());

  std::string base = session_.gateway;
  while (endsWith(base, "/")) base.pop_back();
  auto url = webSocketURL(base + "/ws/cli-supervisor/" + escapePathSegment(pairing->PairingID) + "/session");
  if (!url) {
    (*shell)->close();
    return std::unexpected(url.error());
  }
  net::Headers headers{{"Authorization", "Bearer " + session_.token}};
  auto connection = settings_.dial ? settings_.dial(ctx, *url, headers)
                                   : dialWebSocket(ctx, *url, headers, relayOptions());
  if (!connection) {
    (*shell)->close();
    return fail("connect paired host session", connection.error());
  }
  if (stop_.done()) {
    // Closed meanwhile: nothing may be installed on a closed runtime.
    (*connection)->close();
    (*shell)->close();
    return fail("host control was stopped");
  }
  installPairing(*pairing, *shell, *connection);
  startTask([this, conn = *connection] { receiveRelay(conn); });
  report(
      "Host session paired. The Controller may address session host-shell; every input or interrupt requires "
      "desktop approval.");
  return pairing;
}

void HostRuntime::installPairing(HostPairing pairing, std::shared_ptr<HostShell> shell,
                                 std::shared_ptr<WebSocketConnection> connection) {
  std::shared_ptr<WebSocketConnection> oldConn;
  std::shared_ptr<HostShell> oldShell;
  {
    std::lock_guard lock(mu_);
    oldConn = std::exchange(conn_, std::move(connection));
    oldShell = std::exchange(process_, std::move(shell));
    pairing_ = std::move(pairing);
    lastSeq_ = 0;
    lease_ = 0;
  }
  if (oldConn) oldConn->close();
  if (oldShell) oldShell->close();
}

std::optional<HostPairing> HostRuntime::currentPairing() const {
  std::lock_guard lock(mu_);
  return pairing_;
}

void HostRuntime::receiveRelay(std::shared_ptr<WebSocketConnection> connection) {
  while (true) {
    auto message = connection->read();
    if (!message) break;
    if (message->oversized) continue;
    auto wire = decodeRelayFrame(message->data);
    if (!wire) continue;
    const auto response = encodeRelayResponse(handleRelay(*wire));
    {
      std::lock_guard lock(mu_);
      if (conn_ != connection) break;
    }
    if (!connection->writeText(response)) break;
  }
  connection->close();
}

}  // namespace zelko::host
