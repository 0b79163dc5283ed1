// The installer's entry point for the cloud end-to-end tests: the Docker install
// script comes from the test's local HTTPS server instead of the build setting, and the
// health wait's pauses are short.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "cloud/deploy.h"
#include "commands/cli.h"
#include "common/clock.h"
#include "installer/data_dir.h"
#include "platform/admin.h"
#include "server/run_state.h"
#include "server/seams.h"

namespace {

// Time that runs forty times faster than the wall clock while it is slept on: the
// health wait keeps polling a real server, in a fraction of the real time.
class FastClock final : public zelko::Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now() + skipped_; }
  void sleep(Duration d) override {
    std::this_thread::sleep_for(d / 40);
    skipped_ += d - d / 40;
  }

 private:
  Duration skipped_{};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace zelko;
  cloud::CloudDeployConfig config = cloud::defaultCloudDeployConfig();
  if (const char* url = std::getenv("ZELKO_TEST_DOCKER_SCRIPT_URL")) config.dockerInstallScriptUrl = url;
  static FastClock clock;
  const auto seams = [](server::RunState& run) {
    server::Seams s = server::systemSeams(run);
    s.clock = &clock;
    return s;
  };
  const auto cloudDeploy = [config](const server::Seams& s) { cloud::runCloudDeploy(s, config); };
  server::RunState run;
  std::vector<std::string> args(argv, argv + argc);
  return commands::runMain(args, commands::cliCommands(seams, cloudDeploy), [] {
    return installer::defaultDataDir(systemEnv(), currentOs(), platform::hasAdminRights());
  }, run);
}
