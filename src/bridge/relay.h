#pragma once
// One relay: a connection to the registry's relay port, bound to a relay request by its
// token, joined to a fresh connection to the model bridge.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/tunnel_clock.h"

namespace zelko::bridge {

struct RelayTimings {
  TunnelDuration relayDialLimit = std::chrono::seconds(10);
  TunnelDuration localDialLimit = std::chrono::seconds(5);
  // No byte either way for this long ends a relay. Above the model bridge's own limit on
  // waiting for a provider's answer (10 minutes), during which nothing moves.
  TunnelDuration idleLimit = std::chrono::minutes(15);
  // Once the model bridge has finished sending (it closed the connection, say, after its
  // own idle limit), the remote side gets this long without a byte before the relay ends:
  // nothing it still sends can be answered.
  TunnelDuration finishedIdleLimit = std::chrono::seconds(30);
};

class Relay {
 public:
  virtual ~Relay() = default;
  // Closes both connections now; the relay then ends.
  virtual void close() = 0;
};

// Starts the relay on the executor and returns at once. It reports nothing; ended runs
// once when it is over, whichever way, on the executor. While it is joined to the model
// bridge, its connection there is marked as relayed (common/relayed_peers.h).
std::shared_ptr<Relay> startRelay(const boost::asio::any_io_executor& executor, TunnelClock& clock,
                                  std::string relayAddr, std::string localAddr, std::string relaySessionToken,
                                  std::function<void()> ended, RelayTimings timings = {});

}  // namespace zelko::bridge
