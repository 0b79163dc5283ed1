// The installer's entry point with the cloud deployment registered, for the cloud
// end-to-end tests: the Docker install script comes from the test's local HTTPS
// server instead of the build setting, and the health wait's pauses are short.
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "cloud/deploy.h"
#include "common/clock.h"
#include "installer/cli.h"
#include "installer/data_dir.h"
#include "installer/seams.h"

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
  cloud::registerCloudDeploy(config);
  static FastClock clock;
  installer::defaultSeams().clock = &clock;
  std::vector<std::string> args(argv, argv + argc);
  return installer::runMain(args, installer::cliCommands(), [] {
    return installer::defaultDataDir(systemEnv(), currentOs(), false);
  });
}
