#include "monitor/seams.h"

#include <QSystemTrayIcon>

#include "common/text.h"
#include "controller/session.h"
#include "net/docker_engine.h"
#include "platform/docker_tool.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace zelko::monitor {

std::vector<std::string> processEnvironment() {
  std::vector<std::string> out;
#if defined(_WIN32)
  char** entries = _environ;
#else
  char** entries = environ;
#endif
  for (char** e = entries; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

HttpGetter probeHttpGet() {
  // A fresh connection for every probe: nothing carries over from a hung exchange. The
  // probes ask localhost, which the plain client serves without libcurl and its TLS.
  return [](const std::string& url, std::chrono::milliseconds timeout,
            std::size_t maxBody) -> Result<net::HttpResponse> {
    auto& client = net::defaultHttpClient();
    net::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.maxBody = maxBody;
    return client.send(Context::background(), request);
  };
}

namespace {

ProcessSpec dockerSpec(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = "docker";
  spec.args = args;
  // A kill at the time limit reaches whatever docker started.
  spec.newProcessGroup = true;
  spec.stdoutMode = OutputMode::discard;
  spec.stderrMode = OutputMode::discard;
  return spec;
}

}  // namespace

Status runDocker(ProcessRunner& runner, const Context& ctx, const std::vector<std::string>& args) {
  // docker's reason goes with its failure into the window.
  return platform::runDockerToolChecked(runner, ctx, dockerSpec(args));
}

std::optional<std::string> dockerEngineProblem(ProcessRunner& runner, const Context& ctx) {
  auto st = platform::runDockerToolChecked(runner, ctx, dockerSpec({"ps", "-q", "--filter", "name=^devarizarar$"}));
  if (st || !platform::engineUnreachable(st.error())) return std::nullopt;
  return st.error().message();
}

bool dockerContainerRunning(ProcessRunner& runner, const Context& ctx) {
  auto spec = dockerSpec({"ps", "-q", "--filter", "name=^devarizarar$"});
  spec.stdoutMode = OutputMode::capture;
  auto result = runner.run(ctx, spec);
  return result && result->success() && !trimSpace(result->out).empty();
}

MonitorSeams defaultMonitorSeams(const std::string& port) {
  MonitorSeams s;
  ProcessRunner* runner = &systemProcessRunner();
  // The engine's socket when it answers: no process started once a second.
  s.containerRunning = [runner](const Context& ctx) {
    return net::containerRunningViaEngine(net::defaultHttpClient(), ctx,
                                          net::dockerEngineSockets(systemEnv(), currentOs()),
                                          "devarizarar",
                                          [runner, &ctx] { return dockerContainerRunning(*runner, ctx); });
  };
  s.docker = [runner](const Context& ctx, const std::vector<std::string>& args) {
    return runDocker(*runner, ctx, args);
  };
  s.engineProblem = [runner](const Context& ctx) { return dockerEngineProblem(*runner, ctx); };
  s.port = port;
  s.httpGet = probeHttpGet();
  s.runner = &systemProcessRunner();
  s.env = &systemEnv();
  s.environment = processEnvironment;
  s.executablePath = [] { return executablePath(); };
  s.refreshMode = [](const Context& ctx) { return controller::refreshControllerMode(ctx); };
  s.loadSession = [] { return controller::loadControllerSession(); };
  s.bridgeRuntime = bridge::defaultRuntimeSeams();
  s.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  s.console = &console();
  return s;
}

}  // namespace zelko::monitor
