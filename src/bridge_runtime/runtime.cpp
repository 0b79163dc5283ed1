#include "bridge_runtime/runtime.h"

namespace zelko::bridge {

ModelBridgeRuntime::ModelBridgeRuntime(std::shared_ptr<StatusRelay> status, std::unique_ptr<ModelBridge> model,
                                       std::shared_ptr<CPAMPRecord> cpamp, std::string cpampAdminKey,
                                       TunnelResolver resolveTunnel, TunnelTimings tunnelTimings)
    : status_(std::move(status)),
      model_(std::move(model)),
      cpamp_(std::move(cpamp)),
      cpampAdminKey_(std::move(cpampAdminKey)),
      resolveTunnel_(std::move(resolveTunnel)),
      tunnelTimings_(tunnelTimings) {}

// The members then go in reverse order: the tunnel and the bridge join their threads
// while the status relay they report through still exists.
ModelBridgeRuntime::~ModelBridgeRuntime() { Stop(); }

bool ModelBridgeRuntime::hasTunnel() const {
  std::lock_guard lock(mu_);
  return tunnel_ != nullptr;
}

ModelBridgeRuntime::TunnelOutcome ModelBridgeRuntime::ensureTunnel(const Context& ctx, const std::string& gatewayURL,
                                                                   const std::string& sessionToken) {
  std::lock_guard ensure(ensureMu_);
  {
    std::lock_guard lock(mu_);
    if (stopped_) return TunnelOutcome::notRunning;
    if (tunnel_) return TunnelOutcome::present;
  }
  const std::string address = model_->Addr();
  if (address.empty()) return TunnelOutcome::notRunning;

  // A gateway call: no lock but ensureMu_ is held across it.
  auto config = resolveTunnel_(ctx, gatewayURL, sessionToken, address);
  if (!config) {
    report("Model bridge tunnel registration skipped: " + config.error().message());
    return TunnelOutcome::skipped;
  }

  std::lock_guard lock(mu_);
  if (stopped_) return TunnelOutcome::notRunning;
  tunnel_ = newTunnelBridge(std::move(*config), StatusRelay::forwarder(status_), steadyTunnelClock(), tunnelTimings_);
  // Said before the tunnel runs, so that its "connected" can never come first and be
  // overwritten by this line.
  report("Model bridge running at " + address + "; tunnel registration in progress");
  tunnel_->Start();
  return TunnelOutcome::started;
}

void ModelBridgeRuntime::Stop() {
  TunnelBridge* tunnel = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    tunnel = tunnel_.get();
  }
  // tunnel_ is never replaced once stopped_ is set, so the pointer stays good.
  if (tunnel) tunnel->Stop();
  // An owned CPA Manager Plus child gets its full terminate-then-kill sequence.
  if (cpamp_) (void)cpamp_->Stop(Context::background());
  model_->Stop();
}

}  // namespace zelko::bridge
