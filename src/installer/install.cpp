#include "installer/install.h"

#include "common/display.h"

#include <fmt/format.h>

#include "common/process.h"
#include "common/text.h"
#include "installer/docker.h"
#include "platform/command_line.h"
#include "server/container.h"

namespace zelko::installer {

using namespace server;

namespace {

Result<std::string> installerExecutable(const Seams& s) {
  auto exe = s.executablePath();
  if (!exe) return std::unexpected(Error::wrap("could not determine installer executable", exe.error()));
  return exe->string();
}

std::string dashLine() {
  std::string line;
  for (int i = 0; i < 60; ++i) line += "─";
  return line;
}

// Runs a program with this console's streams and waits for it.
Status runSharingConsole(const Seams& s, std::string program, std::vector<std::string> args) {
  auto result = s.runner->run(Context::background(), makeSpec(std::move(program), std::move(args), StdinMode::inherit,
                                                              OutputMode::inherit, OutputMode::inherit));
  if (!result) return std::unexpected(result.error());
  return result->status();
}

}  // namespace

void runInstall(const Seams& s, const std::function<void()>& worker) {
  if (s.isAdmin()) {
    worker();
  } else if (auto st = runInstallWorkerAsPrivilegedChild(s); !st) {
    s.out->fatalLine(fmt::format("Could not start privileged installer: {}", st.error().message()));
  }
  if (auto st = launchGUIMonitorFromCurrentUser(s); !st) {
    s.out->warnLine(fmt::format("Failed to launch GUI monitor: {}", st.error().message()));
  }
}

std::vector<std::string> desktopSessionEnvArgs(const Env& env) {
  std::vector<std::string> vars;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
    if (auto value = env.get(name); !value.empty()) vars.push_back(std::string(name) + "=" + value);
  }
  return vars;
}

std::vector<std::string> rootElevationEnvArgs(const Env& env) {
  auto vars = desktopSessionEnvArgs(env);
  if (auto home = env.get("HOME"); !home.empty()) vars.push_back("HOME=" + home);
  return vars;
}

Result<std::vector<std::string>> privilegedWorkerArgs(const Seams& s) {
  auto exe = installerExecutable(s);
  if (!exe) return std::unexpected(exe.error());
  const Options& o = s.opts();
  std::vector<std::string> worker{*exe, "install-worker"};
  worker.insert(worker.end(), o.commandArgs.begin(), o.commandArgs.end());
  // The settled values come last: the parser keeps the last occurrence, and with the
  // image and edition given the child asks nothing again.
  const std::string mode(deploymentModeName(s.run->mode));
  for (const auto& [flag, value] : {std::pair{"--mode", mode}, std::pair{"--env", o.env},
                                    std::pair{"--edition", o.edition}, std::pair{"--image", o.image},
                                    std::pair{"--tag", o.tag}}) {
    worker.push_back(flag);
    worker.push_back(value);
  }
  auto vars = rootElevationEnvArgs(*s.env);
  if (vars.empty()) return worker;
  std::vector<std::string> args{"env"};
  args.insert(args.end(), vars.begin(), vars.end());
  args.insert(args.end(), worker.begin(), worker.end());
  return args;
}

Status runInstallWorkerAsPrivilegedChild(const Seams& s) {
  auto args = privilegedWorkerArgs(s);
  if (!args) return std::unexpected(args.error());
  return runSharingConsole(s, "sudo", std::move(*args));
}

void ensurePrivileged(const Seams& s) {
  if (s.isAdmin()) return;
  if (s.os == OsFamily::windows) {
    promptWindowsUAC(s);
    return;
  }
  // Elsewhere the update re-runs itself through sudo and ends with its status.
  auto exe = s.executablePath();
  if (!exe) s.out->fatalLine(fmt::format("could not determine executable path: {}", exe.error().message()));
  std::vector<std::string> args;
  if (auto vars = rootElevationEnvArgs(*s.env); !vars.empty()) {
    args.push_back("env");
    args.insert(args.end(), vars.begin(), vars.end());
  }
  args.push_back(exe->string());
  args.push_back("update");
  args.insert(args.end(), s.opts().commandArgs.begin(), s.opts().commandArgs.end());
  auto result = s.runner->run(Context::background(), makeSpec("sudo", std::move(args), StdinMode::inherit,
                                                              OutputMode::inherit, OutputMode::inherit));
  if (!result) s.out->fatalLine(fmt::format("sudo elevation failed: {}", result.error().message()));
  s.exit(result->exitCode < 0 ? 1 : result->exitCode);
}

void promptWindowsUAC(const Seams& s) {
  s.out->writeErr("⚠ Administrator privileges are required.\n  Requesting elevation via Windows UAC…\n\n");
  auto exe = s.executablePath();
  if (!exe) s.out->fatalLine(fmt::format("could not determine executable path: {}", exe.error().message()));
  std::vector<std::string> args{"update"};
  args.insert(args.end(), s.opts().commandArgs.begin(), s.opts().commandArgs.end());
  auto result = s.runner->run(Context::background(),
                              makeSpec("powershell", platform::uacElevationArgs(exe->string(), args), StdinMode::none,
                                       OutputMode::inherit, OutputMode::inherit));
  Status st = result ? result->status() : Status(std::unexpected(result.error()));
  if (!st) s.out->fatalLine(fmt::format("UAC elevation failed: {}", st.error().message()));
  // PowerShell does not pass on the elevated copy's status; it has reported for itself.
  s.exit(0);
}

Status launchGUIMonitorFromCurrentUser(const Seams& s) { return startGUIMonitor(s); }

Status startGUIMonitor(const Seams& s) {
  if (s.quiet()) return {};
  s.out->infoLine("Launching GUI monitor");
  return spawnDetachedMonitor(s);
}

Status spawnDetachedMonitor(const Seams& s) {
  // Without a display the monitor could not start: the caller follows the log instead.
  if (auto display = displayAvailable(*s.env, s.os); !display) return display;
  auto exe = installerExecutable(s);
  if (!exe) return std::unexpected(exe.error());
  std::vector<std::string> args{"monitor"};
  args.insert(args.end(), s.opts().commandArgs.begin(), s.opts().commandArgs.end());
  // A new session and no standard streams: the monitor outlives the installer and
  // is not reached by Ctrl-C in its console. The runner leaves nothing to reap.
  auto spec = makeSpec(*exe, std::move(args), StdinMode::none, OutputMode::discard, OutputMode::discard);
  spec.newSession = true;
  auto pid = s.runner->startDetached(spec);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

std::vector<std::string> followLogArgs(const std::string& startedAt) {
  std::vector<std::string> args{"logs", "--follow", "--timestamps"};
  // The engine's zero time means the container never started: then the whole log.
  if (!startedAt.empty() && !startsWith(startedAt, "0001-01-01")) {
    args.push_back("--since");
    args.push_back(startedAt);
  }
  args.push_back(kContainerName);
  return args;
}

void streamContainerLogs(const Seams& s) {
  if (!containerRunning(s)) return;
  if (!s.quiet()) {
    s.out->writeOut("\n→ Streaming container logs (Ctrl-C to detach, container keeps running):\n" + dashLine() + "\n");
    auto st = startGUIMonitor(s);
    if (st) return;
    s.out->warnLine(fmt::format("Failed to launch GUI monitor: {}", st.error().message()));
  }
  // Only this run of the container: its earlier runs' lines are history, not progress.
  auto started = dockerOutput({"inspect", "--format", "{{.State.StartedAt}}", kContainerName}, s);
  (void)s.runner->run(Context::background(),
                      makeSpec("docker", followLogArgs(started.status ? started.text : std::string()), StdinMode::none,
                               OutputMode::inherit, OutputMode::inherit));
}

}  // namespace zelko::installer
