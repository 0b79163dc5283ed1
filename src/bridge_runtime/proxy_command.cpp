#include "bridge_runtime/proxy_command.h"

#include <mutex>
#include <optional>

#include "bridge/model_bridge_files.h"
#include "bridge_runtime/stop_signal.h"

namespace zelko::bridge {

Status runProxyCommand(const std::string& configFile, const Context& stop, RuntimeSeams seams, Console& out) {
  // Ends when the user stops the command or the proxy stops by itself.
  const Context finished = Context::withCancel(stop);
  std::mutex mu;
  std::optional<Error> endedBadly;

  auto& options = seams.model.serviceOptions;
  options.listening = [&out](std::string_view address) { out.okLine("Proxy listening at http://" + std::string(address)); };
  options.log = [&out](std::string_view line) { out.infoLine("proxy: " + std::string(line)); };
  seams.model.ended = [&](const Status& result) {
    if (!result && !stop.done()) {
      std::lock_guard lock(mu);
      endedBadly = result.error();
    }
    finished.cancel();
  };

  auto relay = std::make_shared<StatusRelay>([&out](const std::string& line) { out.infoLine(line); });
  auto model = std::make_unique<ModelBridge>(StatusRelay::forwarder(relay), seams.model);
  auto started = configFile.empty() ? model->Start() : model->StartFromFile(configFile);
  if (!started) return fail("start proxy", started.error());
  const std::string address = *started;

  if (configFile.empty()) {
    std::string keyFile = "cpa-management-key in the model bridge folder";
    if (auto dir = modelBridgeConfigDir(seams.model.env ? *seams.model.env : systemEnv()))
      keyFile = (*dir / "cpa-management-key").string();
    out.infoLine("Management API at http://" + address + "/v0/management/ — its key is in " + keyFile);
  } else {
    out.infoLine("Management API at http://" + address + "/v0/management/ — with the key that " + configFile +
                 " holds the hash of");
  }

  ModelBridgeRuntime runtime(relay, std::move(model), nullptr, "", seams.resolveTunnel, seams.tunnelTimings);
  auto session = seams.loadSession ? seams.loadSession() : Result<controller::ControllerSession>(fail("no session"));
  if (session) {
    runtime.ensureTunnel(finished, session->gateway, session->token);
  } else {
    out.infoLine("No Controller session: the proxy serves this computer only (connect the Controller by QR in the "
                 "desktop monitor to reach it remotely)");
  }

  finished.wait();
  if (stop.done()) out.stepLine("Stopping the proxy…");
  runtime.Stop();
  {
    std::lock_guard lock(mu);
    if (endedBadly) return fail("proxy stopped", *endedBadly);
  }
  out.okLine("Proxy stopped.");
  return {};
}

}  // namespace zelko::bridge

namespace zelko::bridge {

void proxyCommandLine(const std::string& configFile) {
  // Before any thread starts, so that every thread leaves the signals to the watcher.
  const Context stop = Context::withCancel(Context::background());
  StopSignal signal([stop] { stop.cancel(); });
  auto result = runProxyCommand(configFile, stop, defaultRuntimeSeams(), console());
  if (!result) fatal("{}", result.error().message());
}

}  // namespace zelko::bridge
