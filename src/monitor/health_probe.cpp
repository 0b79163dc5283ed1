// The two probes of the server: health once a second, root failover every ten.
#include "monitor/health_probe.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/bounded_json.h"
#include "common/text.h"
#include "platform/docker_tool.h"

namespace zelko::monitor {

namespace {

constexpr std::chrono::milliseconds kHealthTimeout{800};
constexpr std::chrono::milliseconds kFailoverTimeout{2000};
constexpr const char* kWaitingForEndpoint = "Waiting for the health endpoint to respond.";

}  // namespace

std::string healthAddress(const MonitorSeams& seams) {
  return fmt::format("http://localhost:{}{}", seams.port, "/health");
}

std::string engineUnreachableText(const std::string& reason, OsFamily os) {
  std::string text = "Docker is not reachable (" + reason + ").";
  for (const auto& line : platform::engineStartAdvice(os)) text += " " + std::string(trimSpace(line));
  return text;
}

HealthProbe probeServerHealth(const MonitorSeams& seams, const Context& ctx) {
  if (!seams.containerRunning(Context::withTimeout(ctx, kContainerCheckTimeout))) {
    // No engine to ask is not a stopped container: the user has to start Docker first.
    if (seams.engineProblem) {
      if (auto reason = seams.engineProblem(Context::withTimeout(ctx, kContainerCheckTimeout))) {
        return {ServerHealthStatus::EngineUnreachable, engineUnreachableText(*reason, seams.os)};
      }
    }
    return {ServerHealthStatus::Stopped, "Container is not running."};
  }
  // Only the status counts: the body is never read.
  auto response = seams.httpGet(healthAddress(seams), kHealthTimeout, 0);
  if (!response) {
    return {ServerHealthStatus::Starting, fmt::format("{} ({})", kWaitingForEndpoint, response.error().message())};
  }
  const int code = response->status;
  const std::string statusText = response->statusText();
  if (code == 200) return {ServerHealthStatus::Healthy, fmt::format("Health check is returning HTTP 200. ({})", statusText)};
  if (code == 503) return {ServerHealthStatus::Starting, fmt::format("{} ({})", kWaitingForEndpoint, statusText)};
  if (code < 500) {
    return {ServerHealthStatus::Degraded, fmt::format("Server is reachable but not yet healthy. ({})", statusText)};
  }
  return {ServerHealthStatus::Unhealthy, fmt::format("Server responded with an error. ({})", statusText)};
}

std::string probeFailoverStatus(const MonitorSeams& seams, const Context& ctx) {
  if (!seams.containerRunning(Context::withTimeout(ctx, kContainerCheckTimeout))) return "n/a";
  auto response = seams.httpGet(fmt::format("http://localhost:{}/api/v1/monitor/root-failover", seams.port),
                                kFailoverTimeout, net::kDefaultBodyCap);
  if (!response) return "unreachable";
  if (response->status != 200) return "n/a";
  const auto body = parseBoundedJsonOrDiscarded(response->body);
  if (body.is_discarded() || !body.is_object()) return "n/a";
  const auto data = body.find("data");
  if (data == body.end() || !data->is_object()) return "n/a";
  const auto phase = data->find("phase");
  if (phase == data->end() || !phase->is_string() || phase->get<std::string>().empty()) return "n/a";
  const auto root = data->find("rootStatus");
  if (root != data->end() && !root->is_null() && !root->is_number_integer()) return "n/a";
  const bool rootUp = root != data->end() && root->is_number_integer() && root->get<long long>() == 1;
  return rootUp ? phase->get<std::string>() : phase->get<std::string>() + " (root down)";
}

}  // namespace zelko::monitor

namespace zelko::monitor {

std::string failoverDisplayText(const std::string& probed) {
  if (probed == "n/a") return "Not reported";
  if (probed == "unreachable") return "No answer";
  constexpr std::string_view kRootDown = " (root down)";
  std::string phase = probed;
  const bool rootDown = phase.ends_with(kRootDown);
  if (rootDown) phase.resize(phase.size() - kRootDown.size());
  // The server's phase names are identifiers: failing_over, root-recovered.
  for (auto& c : phase) {
    if (c == '_' || c == '-') c = ' ';
  }
  if (!phase.empty() && phase[0] >= 'a' && phase[0] <= 'z') phase[0] = static_cast<char>(phase[0] - 'a' + 'A');
  return rootDown ? phase + " — root down" : phase;
}

}  // namespace zelko::monitor
