#include "server/seams.h"

#include <unistd.h>

#include <cstdlib>

#include "common/terminal.h"
#include "server/http_probe.h"
#include "platform/admin.h"
#include "platform/listeners.h"

namespace zelko::server {

Seams systemSeams(RunState& run) {
  Seams s;
  s.run = &run;
  s.out = &console();
  s.runner = &systemProcessRunner();
  s.env = &systemEnv();
  s.clock = &systemClock();
  s.killer = &platform::systemProcessKiller();
  s.stdinFd = STDIN_FILENO;
  s.stdoutFd = STDOUT_FILENO;
  s.stdinIsConsole = [] { return isCharDevice(STDIN_FILENO); };
  s.stdinIsTerminal = [] { return ::isatty(STDIN_FILENO) == 1; };
  s.httpGet = httpGetStatus;
  s.isAdmin = platform::hasAdminRights;
  s.executablePath = [] { return zelko::executablePath(); };
  s.workingDir = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto dir = std::filesystem::current_path(ec);
    if (ec) return fail("getwd: " + ec.message());
    return dir;
  };
  s.exit = [](int status) { std::_Exit(status); };
  return s;
}

}  // namespace zelko::server
