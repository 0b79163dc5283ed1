#include "monitor/terminal_and_browser.h"

#include <filesystem>
#include <map>

#include "common/text.h"

namespace zelko::monitor {

namespace {

std::string keyOf(const std::string& entry) {
  const auto eq = entry.find('=');
  return eq == std::string::npos ? entry : entry.substr(0, eq);
}

std::vector<std::pair<std::string, std::string>> asPairs(const std::vector<std::string>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& e : entries) {
    const auto eq = e.find('=');
    if (eq == std::string::npos) continue;
    pairs.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  return pairs;
}

// How each known terminal is told the title and the command to run.
std::vector<std::string> terminalArgs(const std::string& kind, const std::string& title, const std::string& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> out;
  if (kind == "gnome-terminal") {
    out = {"--title", title, "--"};
  } else if (kind == "konsole") {
    out = {"--hold", "-p", "tabtitle=" + title, "-e"};
  } else if (kind == "xfce4-terminal") {
    out = {"--hold", "--title", title, "-x"};
  } else if (kind == "xterm") {
    out = {"-hold", "-T", title, "-e"};
  } else if (kind == "x-terminal-emulator") {
    out = {"-T", title, "-e"};
  } else {
    out = {"-e"};  // the one switch that terminals generally agree on
  }
  out.push_back(program);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace

std::vector<std::string> terminalEnvironment(const std::vector<std::string>& environment,
                                             const std::vector<std::string>& extra) {
  std::vector<std::string> out = environment;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto eq = out[i].find('=');
    if (eq == std::string::npos) continue;
    index[out[i].substr(0, eq)] = i;
  }
  for (const auto& entry : extra) {
    const std::string key = keyOf(entry);
    if (auto it = index.find(key); it != index.end()) {
      out[it->second] = entry;
    } else {
      index[key] = out.size();
      out.push_back(entry);
    }
  }
  return out;
}

Result<TerminalCommand> findTerminal(const Env& env, const std::string& title, const std::string& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> candidates;
  if (auto own = env.lookup("TERMINAL"); own && !trimSpace(*own).empty()) candidates.emplace_back(trimSpace(*own));
  for (const char* name : {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"}) {
    candidates.emplace_back(name);
  }
  for (const auto& name : candidates) {
    auto path = lookPath(name, env);
    if (!path) continue;
    const std::string kind = std::filesystem::path(name).filename().string();
    return TerminalCommand{*path, terminalArgs(kind, title, program, args)};
  }
  return fail("no supported terminal emulator was found", ErrorKind::notFound);
}

ProcessSpec windowsTerminalSpec(const std::string& title, const std::string& program,
                                const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "cmd";
  spec.args = {"/c", "start"};
  if (!title.empty()) spec.args.push_back(title);
  spec.args.insert(spec.args.end(), {"cmd", "/k", program});
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  return spec;
}

ProcessSpec windowsOpenURLSpec(const std::string& url) {
  ProcessSpec spec;
  spec.program = "rundll32";
  spec.args = {"url.dll,FileProtocolHandler", url};
  return spec;
}

Status openTerminalWithEnv(const LaunchContext& lc, const std::string& title, const std::string& program,
                           const std::vector<std::string>& args, const std::vector<std::string>& extra) {
  ProcessSpec spec;
  if (lc.os == OsFamily::windows) {
    spec = windowsTerminalSpec(title, program, args);
  } else {
    auto terminal = findTerminal(*lc.env, title, program, args);
    if (!terminal) return std::unexpected(terminal.error());
    spec.program = terminal->program;
    spec.args = terminal->args;
  }
  // Every entry of the full list replaces the inherited one of its key, so the child
  // sees exactly terminalEnvironment's list. Secrets travel only here, never in the
  // argument vector.
  if (!extra.empty()) spec.extraEnv = asPairs(terminalEnvironment(lc.environment, extra));
  spec.stdoutMode = OutputMode::discard;
  spec.stderrMode = OutputMode::discard;
  auto pid = lc.runner->startDetached(spec);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

Status openURL(const LaunchContext& lc, const std::string& url) {
  ProcessSpec spec;
  if (lc.os == OsFamily::windows) {
    spec = windowsOpenURLSpec(url);
  } else {
    const char* opener = lc.os == OsFamily::macos ? "open" : "xdg-open";
    auto path = lookPath(opener, *lc.env);
    if (!path) return std::unexpected(path.error());
    spec.program = *path;
    spec.args = {url};
  }
  spec.stdoutMode = OutputMode::discard;
  spec.stderrMode = OutputMode::discard;
  auto pid = lc.runner->startDetached(spec);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace zelko::monitor
