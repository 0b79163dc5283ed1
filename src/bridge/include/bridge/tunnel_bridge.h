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
  // A relay ends after this long without a byte either way, or after relayFinishedIdle
  // once the model bridge has finished sending (see RelayTimings).
  TunnelDuration relayIdle = std::chrono::minutes(15);
  TunnelDuration relayFinishedIdle = std::chrono::seconds(30);
  // What the registry may ask of this computer: relays open at once, and new ones per
  // second (a bucket of relayBurst that refills at relaysPerSecond). A request past either
  // is ignored: the registry's client gets no relay. Each relay holds two connections
  // here, one at the model bridge and two 32 KiB copy buffers.
  std::size_t maxRelays = 256;
  double relaysPerSecond = 32;
  double relayBurst = 256;
};

// The bridge's own count of its relays.
struct RelayCounts {
  std::size_t open = 0;     // running now (dialling included)
  std::size_t refused = 0;  // requests refused by maxRelays or the rate since the start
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
  RelayCounts relayCounts() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::thread thread_;
};

std::unique_ptr<TunnelBridge> newTunnelBridge(TunnelBridgeConfig config, TunnelBridge::StatusCallback status,
                                              TunnelClock& clock = steadyTunnelClock(), TunnelTimings timings = {});

}  // namespace zelko::bridge
