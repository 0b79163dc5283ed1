#pragma once
// One pairing attempt of host control: the host DVE's registration and its upkeep,
// the badges, the pairing with its relay channel and shell, and the handling of the
// Controller's signed relay requests.
//
// Locking: mu_ guards the badge map, the shell, the pairing, the connection and the
// relay counters; no gateway call, callback or wait happens while it is held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "controller/session.h"
#include "host/badges.h"
#include "host/host_shell.h"
#include "host/identity.h"
#include "host/pairing.h"
#include "host/relay_frames.h"
#include "host/websocket_client.h"
#include "net/http_client.h"
#include "signing/signing.h"

namespace zelko::host {

// The only session the host accepts.
inline constexpr std::string_view hostShellSession = "host-shell";
// Output returned for one input is cut here.
inline constexpr std::size_t maxHostOutputBytes = 16384;

using ApproveCallback =
    std::function<bool(const Context& ctx, const std::string& capability, const std::string& detail)>;
using StatusCallback = std::function<void(const std::string& text)>;
using BadgesCallback = std::function<void(const std::vector<DVEBadge>& badges)>;
using ShellStarter = std::function<Result<std::shared_ptr<HostShell>>()>;

struct HostRuntimeSettings {
  const Env* env = nullptr;                      // configuration folder, chain, proxy; nullptr: the process's
  std::shared_ptr<net::HttpClient> client;       // nullptr: a new libcurl client
  std::chrono::milliseconds requestTimeout{15000};  // every host call to the gateway
  std::chrono::milliseconds identityTimeout{15000};
  std::chrono::milliseconds heartbeatInterval{60000};
  std::chrono::milliseconds badgeRefreshInterval{300000};
  // Wall-clock time for signatures and heartbeats; unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  ShellStarter startShell;  // unset: startHostProcess()
  WebSocketDialer dial;     // unset: dialWebSocket() with env's proxy settings
  std::string platform;     // "browser_version"; empty: the build's system and processor
};

class HostRuntime {
 public:
  // newHostRuntime: derives the identity (bounded by identityTimeout and ctx) and
  // builds a runtime with the default callbacks. Nothing is registered yet.
  static Result<std::shared_ptr<HostRuntime>> create(const Context& ctx, const controller::ControllerSession& session,
                                                      HostRuntimeSettings settings = {});
  // A runtime for an identity already known.
  HostRuntime(HostDVEIdentity identity, controller::ControllerSession session, HostRuntimeSettings settings);
  // Closes the runtime (once) and waits for its tasks.
  ~HostRuntime();
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // Set before start() and not changed afterwards.
  void setCallbacks(ApproveCallback approve, StatusCallback status, BadgesCallback badgesChanged);

  const HostDVEIdentity& identity() const { return identity_; }
  const controller::ControllerSession& session() const { return session_; }

  // Badge refresh, registration, then the maintenance task.
  Status start(const Context& ctx);
  // Stops the upkeep, ends the relay channel and the shell, then deregisters. Only the
  // first call acts; every call returns after the deregistration has.
  void close();
  bool closed() const;

  // The registration calls.
  Status registerHost(const Context& ctx);
  Status syncRegistration(const Context& ctx);
  Status heartbeat(const Context& ctx);
  // One JSON call to the gateway with the bearer token; the result, when wanted, is the
  // decoded body of an accepted answer.
  Status authorizedJSON(const Context& ctx, std::string_view method, const std::string& path,
                        const nlohmann::json& body, nlohmann::json* result, std::initializer_list<int> accepted);

  // Badges.
  Status refreshBadges(const Context& ctx);
  void replaceBadges(std::vector<DVEBadge> badges);
  ActiveBadgeState activeBadgeState() const;
  std::vector<DVEBadge> badgesSnapshot() const;
  // Returns before the gateway hears of the change.
  Status setBadgeActive(const std::string& id, bool active);

  // Pairing and the relay channel.
  Result<HostPairing> issuePairing(const Context& ctx);
  Result<HostPairing> pair(const Context& ctx);
  // Installs a new pairing with its shell and connection, replacing (and closing)
  // the previous ones, and resets the relay counters.
  void installPairing(HostPairing pairing, std::shared_ptr<HostShell> shell,
                      std::shared_ptr<WebSocketConnection> connection);
  std::optional<HostPairing> currentPairing() const;

  // One request: verification, dispatch, and the (signed) response.
  HostRelayResponse handleRelay(const HostRelayWire& wire);
  struct VerifiedRelay {
    std::vector<std::uint8_t> payload;
    signing::RelayEnvelope envelope;
  };
  Result<VerifiedRelay> verifyRelay(const HostRelayWire& wire);
  Result<nlohmann::json> dispatchRelay(const std::vector<std::uint8_t>& payload, const signing::RelayEnvelope& envelope);

 private:
  const Env& env() const;
  WebSocketOptions relayOptions() const;
  std::chrono::system_clock::time_point now() const;
  Context requestContext(const Context& parent) const;
  Status putStatus(const Context& ctx, const std::string& suffix, nlohmann::json body);
  void maintainRegistration();
  void receiveRelay(std::shared_ptr<WebSocketConnection> connection);
  void notifyBadgesChanged();
  void report(const std::string& text) const;
  void startTask(std::function<void()> task);
  void joinTasks();

  // Written at construction only.
  const HostDVEIdentity identity_;
  const controller::ControllerSession session_;
  HostRuntimeSettings settings_;
  std::shared_ptr<net::HttpClient> client_;

  // Set before start().
  ApproveCallback approve_;
  StatusCallback status_;
  BadgesCallback badgesChanged_;

  mutable std::mutex mu_;
  BadgeMap badges_;
  std::shared_ptr<HostShell> process_;
  std::optional<HostPairing> pairing_;
  std::shared_ptr<WebSocketConnection> conn_;
  std::uint64_t lastSeq_ = 0;
  std::uint64_t lease_ = 0;

  // The stop channel: ends the maintenance task and refuses pending approvals.
  Context stop_;
  std::mutex closeMu_;  // held while close() runs, so every caller returns after it
  bool closedFlag_ = false;

  std::mutex tasksMu_;
  std::vector<std::thread> tasks_;
  std::thread maintenance_;
};

}  // namespace zelko::host
