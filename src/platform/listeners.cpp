#include "platform/listeners.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "common/text.h"

namespace zelko::platform {

namespace {

std::vector<int> sortedUnique(std::set<int> ids) { return {ids.begin(), ids.end()}; }

std::optional<int> parseDecimal(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The port is placed into a script and a filter expression: only a decimal port
// number may go there.
Status checkPort(std::string_view port) {
  auto value = parseDecimal(port);
  if (!value || *value < 1 || *value > 65535 || port.size() > 5) return fail("invalid port " + quote(port));
  return {};
}

}  // namespace

std::string windowsListenerScript(std::string_view port) {
  return fmt::format(
      "\n$pids = @()\n"
      "$pids += Get-NetTCPConnection -State Listen -LocalPort {0} -ErrorAction SilentlyContinue | "
      "Select-Object -ExpandProperty OwningProcess\n"
      "$pids += Get-NetUDPEndpoint -LocalPort {0} -ErrorAction SilentlyContinue | "
      "Select-Object -ExpandProperty OwningProcess\n"
      "$pids | Where-Object {{ $_ -ne $null }} | Sort-Object -Unique\n",
      port);
}

std::vector<int> parsePidLines(std::string_view output) {
  std::set<int> ids;
  std::string_view rest = trimSpace(output);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = trimSpace(rest.substr(0, nl));
    if (auto id = parseDecimal(line)) ids.insert(*id);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return sortedUnique(std::move(ids));
}

Result<std::vector<int>> windowsPIDsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                                    std::string_view port) {
  if (auto st = checkPort(port); !st) return std::unexpected(st.error());
  ProcessSpec spec;
  spec.program = "powershell";
  spec.args = {"-NoProfile", "-NonInteractive", "-Command", windowsListenerScript(port)};
  spec.stderrMode = OutputMode::discard;
  auto result = runner.run(ctx, spec);
  if (!result) return std::unexpected(result.error());
  if (auto st = result->status(); !st) {
    // Both cmdlets find nothing: PowerShell ends with status 1 and prints nothing.
    if (result->exitCode == 1 && trimSpace(result->out).empty()) return std::vector<int>{};
    return std::unexpected(st.error());
  }
  return parsePidLines(result->out);
}

std::vector<int> parsePidFields(std::string_view output) {
  // Every match of pid=(\d+): "pid=" followed by at least one digit.
  std::set<int> ids;
  for (auto at = output.find("pid="); at != std::string_view::npos; at = output.find("pid=", at + 1)) {
    auto digits = output.substr(at + 4);
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    if (n == 0) continue;
    if (auto id = parseDecimal(digits.substr(0, n))) ids.insert(*id);
  }
  return sortedUnique(std::move(ids));
}

std::vector<std::string> ssListenerArgs(std::string_view port) {
  // -l lists TCP sockets in LISTEN and UDP sockets that are bound (UNCONN); -p adds
  // the users:(("name",pid=N,fd=M)) column; the filter keeps the local port.
  return {"-H", "-l", "-n", "-p", "-t", "-u", fmt::format("sport = :{}", port)};
}

Result<std::vector<int>> ssPIDsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                               std::string_view port) {
  if (auto st = checkPort(port); !st) return std::unexpected(st.error());
  ProcessSpec spec;
  spec.program = "ss";
  spec.args = ssListenerArgs(port);
  auto result = runChecked(runner, ctx, spec);
  if (!result) return std::unexpected(result.error());
  return parsePidFields(result->out);
}

Result<std::vector<int>> pidsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                             std::string_view port, OsFamily os) {
  if (os == OsFamily::windows) return windowsPIDsListeningOnPort(runner, ctx, port);
  return ssPIDsListeningOnPort(runner, ctx, port);
}

}  // namespace zelko::platform
