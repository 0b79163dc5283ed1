#include "monitor/seams.h"

#include <QSystemTrayIcon>

#include "controller/session.h"
#include "installer/docker.h"
#include "installer/options.h"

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

HttpGetter curlHttpGet() {
  // A fresh client for every probe: nothing carries over from a hung exchange.
  return [](const std::string& url, std::chrono::milliseconds timeout,
            std::size_t maxBody) -> Result<net::HttpResponse> {
    auto client = net::newCurlHttpClient();
    net::HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.maxBody = maxBody;
    return client->send(Context::background(), request);
  };
}

MonitorSeams defaultMonitorSeams() {
  MonitorSeams s;
  s.containerRunning = [] { return installer::containerRunning(); };
  s.docker = [](const std::vector<std::string>& args) { return installer::dockerSilent(args); };
  s.port = installer::options().port;
  s.httpGet = curlHttpGet();
  s.runner = &systemProcessRunner();
  s.env = &systemEnv();
  s.environment = processEnvironment;
  s.executablePath = [] { return executablePath(); };
  s.refreshMode = [](const Context& ctx) { return controller::refreshControllerMode(ctx); };
  s.loadSession = [] { return controller::loadControllerSession(); };
  s.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  s.console = &console();
  return s;
}

}  // namespace zelko::monitor
