#include "platform/docker_tool.h"

#include <fmt/format.h>

#include "common/text.h"

namespace zelko::platform {

namespace {

// docker's pointers to its own help carry no reason.
bool isHelpAdvice(std::string_view line) {
  return (startsWith(line, "See '") || startsWith(line, "Run '")) && line.find("--help") != std::string_view::npos;
}

// Control characters (a terminal's escape sequences among them) shown as \xNN; the
// line cut at max bytes without splitting a UTF-8 sequence.
std::string plainLine(std::string_view line, std::size_t max) {
  std::string out;
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > max) {
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out += "…";
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string dockerReason(std::string_view stderrText) {
  std::vector<std::string> kept;
  for (const auto& raw : splitLines(stderrText)) {
    std::string_view line = trimSpace(raw);
    if (line.empty() || isHelpAdvice(line)) continue;
    kept.emplace_back(line);
  }
  if (kept.size() > kDockerReasonLines) kept.erase(kept.begin(), kept.end() - kDockerReasonLines);
  std::string out;
  for (const auto& line : kept) {
    if (!out.empty()) out += "; ";
    out += plainLine(line, kDockerReasonLineMax);
  }
  return out;
}

bool saysEngineUnreachable(std::string_view reason) {
  const auto lower = toLower(reason);
  return contains(lower, "cannot connect to the docker daemon") || contains(lower, "error during connect") ||
         contains(lower, "permission denied while trying to connect to the docker daemon") ||
         contains(lower, "failed to connect to the docker api") || contains(lower, "is the docker daemon running");
}

Error dockerFailure(const Error& status, std::string_view stderrText) {
  const auto reason = dockerReason(stderrText);
  if (reason.empty()) return status;
  const bool unreachable = saysEngineUnreachable(reason);
  const Error said(reason, unreachable ? ErrorKind::network : status.kind(), status.code());
  return Error::wrap(status.message(), said);
}

Error dockerMissing() { return Error("'docker' binary not found on PATH", ErrorKind::notFound); }

bool engineUnreachable(const Error& e) { return e.is(ErrorKind::network) || e.is(ErrorKind::notFound); }

Result<ProcessResult> runDockerTool(ProcessRunner& runner, const Context& ctx, ProcessSpec spec) {
  spec.stderrMode = OutputMode::capture;
  auto result = runner.run(ctx, spec);
  if (!result) {
    if (result.error().is(ErrorKind::notFound)) return std::unexpected(dockerMissing());
    return std::unexpected(result.error());
  }
  return result;
}

Status runDockerToolChecked(ProcessRunner& runner, const Context& ctx, ProcessSpec spec, std::string* stdoutText) {
  auto result = runDockerTool(runner, ctx, std::move(spec));
  if (!result) return std::unexpected(result.error());
  if (stdoutText != nullptr) *stdoutText = result->out;
  if (auto st = result->status(); !st) return std::unexpected(dockerFailure(st.error(), result->err));
  return {};
}

std::optional<std::string> unknownCapability(std::string_view reason) {
  constexpr std::string_view kMarker = "unknown capability: ";
  const auto at = reason.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = reason.substr(at + kMarker.size());
  if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && n < 64 &&
         ((rest[n] >= 'A' && rest[n] <= 'Z') || (rest[n] >= 'a' && rest[n] <= 'z') || (rest[n] >= '0' && rest[n] <= '9') ||
          rest[n] == '_')) {
    ++n;
  }
  if (n == 0) return std::nullopt;
  return std::string(rest.substr(0, n));
}

std::vector<std::string> engineStartAdvice(OsFamily os) {
  switch (os) {
    case OsFamily::windows:
    case OsFamily::macos:
      return {"  Start Docker Desktop and wait until it reports that the engine is running, then run this again."};
    case OsFamily::linux:
      break;
  }
  return {"  Start the engine with: sudo systemctl start docker",
          "  If it runs already, your user may not reach its socket: sudo usermod -aG docker $USER, then log in again."};
}

bool isEngineProxyProcess(std::string_view processName, OsFamily os) {
  auto name = toLower(trimSpace(processName));
  if (endsWith(name, ".exe")) name.resize(name.size() - 4);
  // Linux's engine forwards each published port through docker-proxy (or, rootless,
  // through rootlesskit); Docker Desktop holds the ports of its containers in its
  // back end and network helpers.
  static constexpr std::string_view kLinux[] = {"docker-proxy", "rootlesskit", "rootlesskit-docker-proxy"};
  static constexpr std::string_view kDesktop[] = {"com.docker.backend", "com.docker.proxy", "com.docker.vpnkit",
                                                   "vpnkit", "vpnkit-bridge", "wslrelay", "docker-proxy"};
  if (os == OsFamily::linux) {
    for (auto n : kLinux) {
      if (name == n) return true;
    }
    // Docker Desktop for Linux runs its engine in a VM behind its own back end.
    return name == "com.docker.backend";
  }
  for (auto n : kDesktop) {
    if (name == n) return true;
  }
  return false;
}

}  // namespace zelko::platform
