// zelko-client: the desktop monitor and the command-line installer in one executable.
#include <string>
#include <vector>

#include "bridge_runtime/proxy_command.h"
#include "commands/cli.h"
#include "common/console.h"
#include "installer/data_dir.h"
#include "platform/admin.h"
#include "server/run_state.h"

#if defined(ZELKO_HAVE_MONITOR)
#include "monitor/gui.h"
#endif

#if !defined(_WIN32)
#include <signal.h>
#endif

int main(int argc, char** argv) {
  using namespace zelko::commands;
#if !defined(_WIN32)
  // A reader that went away (`zelko-client version | head -0`) must not kill us: the
  // console ignores failed writes, and children get the default disposition back.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> args(argv, argv + argc);
  CommandTable commands = cliCommands();
#if defined(ZELKO_HAVE_MONITOR)
  // Qt starts only here: the command-line paths never create an application.
  const auto desktop = [](zelko::server::RunState& run) {
    // The monitor looks where the install put the server unless told otherwise.
    zelko::installer::adoptRecordedPort(run.opts, zelko::installer::loadInstallerState());
    zelko::monitor::launchGUI(run.opts.port);
  };
#else
  const auto desktop = [](zelko::server::RunState&) {
    zelko::fatal("The desktop monitor is not available in this build yet");
  };
#endif
  commands.emplace("desktop", desktop);
  commands.emplace("monitor", desktop);
  commands.emplace("proxy", [](zelko::server::RunState& run) { zelko::bridge::proxyCommandLine(run.opts.config); });
  zelko::server::RunState run;
  return runMain(args, commands, [] {
    return zelko::installer::defaultDataDir(zelko::systemEnv(), zelko::currentOs(), zelko::platform::hasAdminRights());
  }, run);
}
