#include "bridge_runtime/runtime.h"

namespace zelko::bridge {

RuntimeSeams defaultRuntimeSeams() {
  RuntimeSeams seams;
  seams.cpamp = defaultCPAMPFunctions();
  seams.loadSession = [] { return controller::loadControllerSession(); };
  seams.resolveTunnel = [](const Context& ctx, const std::string& gatewayURL, const std::string& token,
                           const std::string& localAddr) {
    return resolveTunnelBridgeConfig(ctx, gatewayURL, token, localAddr);
  };
  return seams;
}

}  // namespace zelko::bridge
