// zelko-client: the desktop monitor and the command-line installer in one executable.
#include <string>
#include <vector>

#include "common/console.h"
#include "cloud/deploy.h"
#include "installer/cli.h"
#include "installer/data_dir.h"
#include "platform/admin.h"

#if defined(ZELKO_HAVE_MONITOR)
#include "monitor/gui.h"
#endif

#if !defined(_WIN32)
#include <signal.h>
#endif

int main(int argc, char** argv) {
  using namespace zelko::installer;
#if !defined(_WIN32)
  // A reader that went away (`zelko-client version | head -0`) must not kill us: the
  // console ignores failed writes, and children get the default disposition back.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> args(argv, argv + argc);
  // install / install-worker hand over to the cloud deployment in cloud mode.
  zelko::cloud::registerCloudDeploy();
  CommandTable commands = cliCommands();
#if defined(ZELKO_HAVE_MONITOR)
  // Qt starts only here: the command-line paths never create an application.
  const auto desktop = [] { zelko::monitor::launchGUI(); };
#else
  const auto desktop = [] {
    zelko::fatal("The desktop monitor is not available in this build yet");
  };
#endif
  commands.emplace("desktop", desktop);
  commands.emplace("monitor", desktop);
  return runMain(args, commands, [] {
    return defaultDataDir(zelko::systemEnv(), zelko::currentOs(), zelko::platform::hasAdminRights());
  });
}
