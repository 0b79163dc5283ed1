#pragma once
// The model bridge runtime: the running model bridge, the tunnel that makes it
// reachable through the gateway once a Controller session exists, and CPA Manager Plus
// beside it. The monitor keeps at most one in the slot of runtime_slot.h.
#include <memory>
#include <mutex>
#include <string>

#include "bridge/model_bridge.h"
#include "bridge/tunnel_bridge.h"
#include "bridge/tunnel_config.h"
#include "bridge_runtime/cpamp_seam.h"
#include "bridge_runtime/status_relay.h"
#include "controller/session.h"

namespace zelko::bridge {

// Works out the tunnel's configuration from the session and the bridge's address.
using TunnelResolver = std::function<Result<TunnelBridgeConfig>(
    const Context& ctx, const std::string& gatewayURL, const std::string& sessionToken, const std::string& localAddr)>;

// Everything the runtime reaches outside itself; defaultRuntimeSeams() is the real world.
struct RuntimeSeams {
  ModelBridgeSeams model;
  CPAMPFunctions cpamp;
  std::function<Result<controller::ControllerSession>()> loadSession;
  TunnelResolver resolveTunnel;
  TunnelTimings tunnelTimings;
};

// The process's configuration directory and environment, the real CPA Manager Plus,
// the stored Controller session and the gateway.
RuntimeSeams defaultRuntimeSeams();

class ModelBridgeRuntime {
 public:
  // What ensureTunnel did.
  enum class TunnelOutcome {
    started,     // a tunnel was made and started now
    present,     // one was started before
    skipped,     // the configuration could not be resolved (reported)
    notRunning,  // the runtime is stopped or its bridge no longer runs
  };

  // model has been started; cpamp may be empty.
  ModelBridgeRuntime(std::shared_ptr<StatusRelay> status, std::unique_ptr<ModelBridge> model,
                     std::shared_ptr<CPAMPRecord> cpamp, std::string cpampAdminKey, TunnelResolver resolveTunnel,
                     TunnelTimings tunnelTimings);
  // Stops everything and waits for the bridge's and the tunnel's threads.
  ~ModelBridgeRuntime();
  ModelBridgeRuntime(const ModelBridgeRuntime&) = delete;
  ModelBridgeRuntime& operator=(const ModelBridgeRuntime&) = delete;

  // Where status lines go from now on, from every part of the runtime.
  void setStatus(StatusCallback status) { status_->set(std::move(status)); }
  void report(const std::string& line) const { status_->report(line); }

  // Starts the tunnel once. Calls are taken one at a time.
  TunnelOutcome ensureTunnel(const Context& ctx, const std::string& gatewayURL, const std::string& sessionToken);
  // Closes the tunnel, stops CPA Manager Plus (an adopted instance keeps running) and
  // the model bridge, without waiting for their threads. Later calls do nothing.
  void Stop();

  // The bridge's address while it runs, else "".
  std::string addr() const { return model_->Addr(); }
  bool hasTunnel() const;
  std::shared_ptr<CPAMPRecord> cpamp() const { return cpamp_; }
  // Read when the runtime was made; empty when it could not be read.
  const std::string& cpampAdminKey() const { return cpampAdminKey_; }
  const ModelBridge& model() const { return *model_; }

 private:
  const std::shared_ptr<StatusRelay> status_;
  const std::unique_ptr<ModelBridge> model_;
  const std::shared_ptr<CPAMPRecord> cpamp_;
  const std::string cpampAdminKey_;
  const TunnelResolver resolveTunnel_;
  const TunnelTimings tunnelTimings_;

  // Held for the whole of an ensureTunnel, so that two never both start a tunnel.
  std::mutex ensureMu_;
  mutable std::mutex mu_;  // guards the two below
  std::unique_ptr<TunnelBridge> tunnel_;
  bool stopped_ = false;
};

}  // namespace zelko::bridge
