#include "platform/listeners.h"

#include <algorithm>
#include <charconv>
#include <fstream>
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

namespace {

constexpr std::size_t kProcessNameMax = 64;

std::string cutName(std::string_view name) {
  auto n = std::string(trimSpace(name));
  if (n.size() > kProcessNameMax) n.resize(kProcessNameMax);
  // A name is shown in a console line: no control characters.
  for (auto& c : n) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return n;
}

}  // namespace

std::string windowsProcessNameScript(const std::vector<int>& pids) {
  return fmt::format(
      "Get-Process -Id {} -ErrorAction SilentlyContinue | "
      "ForEach-Object {{ \"$($_.Id) $($_.ProcessName)\" }}\n",
      fmt::join(pids, ","));
}

std::map<int, std::string> parseIdNameLines(std::string_view output) {
  std::map<int, std::string> names;
  for (const auto& raw : splitLines(output)) {
    auto line = trimSpace(raw);
    const auto blank = line.find_first_of(" \t");
    if (blank == std::string_view::npos) continue;
    auto id = parseDecimal(line.substr(0, blank));
    auto name = cutName(line.substr(blank + 1));
    if (id && !name.empty()) names[*id] = name;
  }
  return names;
}

std::map<int, std::string> processNames(ProcessRunner& runner, const Context& ctx, const std::vector<int>& pids,
                                        OsFamily os) {
  std::map<int, std::string> names;
  if (pids.empty()) return names;
  if (os == OsFamily::linux) {
    for (int pid : pids) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      char buf[kProcessNameMax + 1] = {};
      comm.read(buf, kProcessNameMax);
      auto name = cutName(std::string_view(buf, static_cast<std::size_t>(comm.gcount())));
      if (!name.empty()) names[pid] = name;
    }
    return names;
  }
  ProcessSpec spec;
  spec.stderrMode = OutputMode::discard;
  if (os == OsFamily::windows) {
    spec.program = "powershell";
    spec.args = {"-NoProfile", "-NonInteractive", "-Command", windowsProcessNameScript(pids)};
  } else {
    spec.program = "ps";
    spec.args = {"-o", "pid=,comm=", "-p", fmt::format("{}", fmt::join(pids, ","))};
  }
  auto result = runner.run(ctx, spec);
  if (!result) return names;
  return parseIdNameLines(result->out);
}

}  // namespace zelko::platform
