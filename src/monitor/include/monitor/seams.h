#pragma once
// What the monitor uses from the outside world, in one place so that tests can swap
// any of it. defaultMonitorSeams() is the real process.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "common/console.h"
#include "common/context.h"
#include "common/env.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"
#include "bridge_runtime/runtime.h"
#include "controller/client_mode.h"
#include "controller/device_login.h"
#include "controller/session.h"
#include "host/runtime.h"
#include "net/http_client.h"

namespace zelko::monitor {

// A GET whose whole exchange is limited to timeout, keeping at most maxBody bytes of
// the body (zero: none is read).
using HttpGetter = std::function<Result<net::HttpResponse>(const std::string& url, std::chrono::milliseconds timeout,
                                                           std::size_t maxBody)>;

// Every docker run of the monitor has a time limit and is killed with its children
// when it passes it or when the monitor ends (the context given to the seams below).
// Asking whether the container runs belongs to a probe's budget; stop and start may
// take the engine's own stop timeout and more.
inline constexpr std::chrono::seconds kContainerCheckTimeout{2};
inline constexpr std::chrono::seconds kDockerCommandTimeout{60};

struct MonitorSeams {
  // The server container: whether it runs through the engine's socket when one
  // answers, else through the docker tool; commands through the tool. Both end when
  // ctx does.
  std::function<bool(const Context& ctx)> containerRunning;
  std::function<Status(const Context& ctx, const std::vector<std::string>& args)> docker;
  // Asked when the container does not run: docker's reason when it cannot reach its
  // engine at all (or is missing), nullopt when the engine answers. Unset: never.
  std::function<std::optional<std::string>(const Context& ctx)> engineProblem;
  // The host port of the server's UI/API (the --port option).
  std::string port = "8090";
  HttpGetter httpGet;
  std::chrono::milliseconds healthInterval{1000};
  std::chrono::milliseconds failoverInterval{10000};
  // How long a server may answer "starting" (or not yet answer) before the card calls
  // it unhealthy: the install's own wait for health.
  std::chrono::milliseconds startupAllowance{120000};

  // Outside programs (npm, the CLI, terminals, the browser).
  ProcessRunner* runner = nullptr;
  // Searched for programs (PATH, PATHEXT, TERMINAL) and the configuration directory.
  const Env* env = nullptr;
  // This process's environment as KEY=VALUE entries, in order.
  std::function<std::vector<std::string>()> environment;
  std::function<Result<fs::path>()> executablePath;
  OsFamily os = currentOs();

  // The Controller account.
  std::function<Result<controller::UserMode>(const Context&)> refreshMode;
  std::function<Result<controller::ControllerSession>()> loadSession;
  controller::DeviceLoginSettings loginSettings;

  // Host control: the runtime's settings (configuration folder, intervals, shell) and
  // how long a host action waits for the desktop's answer.
  host::HostRuntimeSettings hostSettings;
  std::chrono::milliseconds hostApprovalTimeout{30000};

  // The model bridge runtime: its configuration folder, CPA Manager Plus, the session
  // and the tunnel's registry.
  bridge::RuntimeSeams bridgeRuntime;

  // Whether the desktop offers a system tray; without one the window is minimised
  // instead of hidden.
  bool trayAvailable = false;
  // Sends a desktop notification. Unset: through the tray icon when there is one.
  std::function<void(const QString& title, const QString& content)> notify;
  // Ends the event loop.
  std::function<void()> quitApp;
  // Where the server buttons report.
  Console* console = nullptr;
};

// A GET through the process's HTTP client, on a fresh connection every call.
HttpGetter probeHttpGet();

// docker with args in a process group of its own, output discarded, killed with the
// group when ctx ends first.
Status runDocker(ProcessRunner& runner, const Context& ctx, const std::vector<std::string>& args);
// docker's reason when `docker ps` cannot reach the engine (or docker is missing);
// nullopt when the engine answers, whatever it answers.
std::optional<std::string> dockerEngineProblem(ProcessRunner& runner, const Context& ctx);
// Whether `docker ps` lists the container "devarizarar" as running; any failure or
// the end of ctx counts as not running.
bool dockerContainerRunning(ProcessRunner& runner, const Context& ctx);

// The real process: the docker tool, the --port option, the HTTP client, the system process
// runner and environment, the stored Controller session and the desktop's tray.
MonitorSeams defaultMonitorSeams(const std::string& port);

// This process's environment as KEY=VALUE entries.
std::vector<std::string> processEnvironment();

}  // namespace zelko::monitor
