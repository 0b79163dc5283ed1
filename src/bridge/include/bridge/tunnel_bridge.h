#pragma once
// The tunnel bridge: keeps one control connection to the gateway's tunnel registry,
// identifies the desktop there, and answers every relay request by joining a new
// connection to the registry's relay port with a new connection to the local model
// bridge. Nothing listens on this computer.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bridge/tunnel_clock.h"
#include "bridge/tunnel_config.h"

namespace zelko::bridge {

// The waits of the tunnel bridge.
struct TunnelTimings {
  TunnelDuration controlDialLimit = std::chrono::seconds(10);
  TunnelDuration relayDialLimit = std::chrono::seconds(10);
  TunnelDuration localDialLimit = std::chrono::seconds(5);
  // A registry that takes the connection but never answers the identify line would
  // otherwise hold the loop until the connection drops.
  TunnelDuration identifyAnswerLimit = std::chrono::seconds(30);
  TunnelDuration pingInterval = std::chrono::seconds(20);
  TunnelDuration firstBackoff = std::chrono::seconds(1);
  // The back-off doubles after every wait while it is below this: 1, 2, 4, 8, 16, 32, 32…
  TunnelDuration backoffDoublesBelow = std::chrono::seconds(30);
};

class TunnelBridge {
 public:
  using StatusCallback = std::function<void(const std::string&)>;

  // status gets every progress and failure line, from the bridge's own thread; it may
  // be empty.
  TunnelBridge(TunnelBridgeConfig config, StatusCallback status, TunnelClock& clock = steadyTunnelClock(),
               TunnelTimings timings = {});
  // Stops the loop, closes the relays still running and waits for the thread.
  ~TunnelBridge();
  TunnelBridge(const TunnelBridge&) = delete;
  TunnelBridge& operator=(const TunnelBridge&) = delete;

  // Runs the connection loop on a thread of its own and returns at once. A bridge is
  // started once; later calls do nothing.
  void Start();
  // Ends the loop wherever it is (dialing, waiting for the identify answer, connected,
  // or waiting to try again) without a status line. Relays already running go on until
  // either side closes. Safe to call more than once and from any thread.
  void Stop();

  const TunnelBridgeConfig& config() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::thread thread_;
};

std::unique_ptr<TunnelBridge> newTunnelBridge(TunnelBridgeConfig config, TunnelBridge::StatusCallback status,
                                              TunnelClock& clock = steadyTunnelClock(), TunnelTimings timings = {});

}  // namespace zelko::bridge
