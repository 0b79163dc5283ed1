#pragma once
// The two probes of the server: its health endpoint and its root-failover state. Both
// are safe to call from any task; each first asks whether the container runs.
#include <string>

#include "common/context.h"
#include "monitor/health_status.h"
#include "monitor/seams.h"

namespace zelko::monitor {

struct HealthProbe {
  ServerHealthStatus status;
  std::string detail;
};

// http://localhost:<port>/health
std::string healthAddress(const MonitorSeams& seams);

// "Docker is not reachable (<reason>)." and how to start the engine on os.
std::string engineUnreachableText(const std::string& reason, OsFamily os);

// The container's status with a detail line (EngineUnreachable when it does not run
// because the engine cannot be asked); the container check is limited to
// kContainerCheckTimeout and the request to 800 ms. Ending ctx ends the check.
HealthProbe probeServerHealth(const MonitorSeams& seams, const Context& ctx = Context::background());

// The failover phase as the tile shows it, "n/a" or "unreachable"; the request is
// limited to 2 s.
std::string probeFailoverStatus(const MonitorSeams& seams, const Context& ctx = Context::background());

// The failover probe's answer in words: "failing_over (root down)" reads "Failing over
// — root down", "n/a" "Not reported" and "unreachable" "No answer".
std::string failoverDisplayText(const std::string& probed);

}  // namespace zelko::monitor
