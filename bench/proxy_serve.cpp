// Runs the model-API proxy from a configuration file until SIGTERM or SIGINT, for the
// benchmarks and the soak run:  proxy_serve <config.yaml> [threads]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/context.h"
#include "proxy/config.h"
#include "proxy/service.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: proxy_serve <config.yaml> [threads]\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto config = zelko::proxy::loadConfigFile(argv[1]);
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().message().c_str());
    return 1;
  }
  zelko::proxy::ServiceOptions options;
  if (argc > 2) options.threads = std::atoi(argv[2]);
  options.log = [](std::string_view line) { std::fprintf(stderr, "proxy: %.*s\n", static_cast<int>(line.size()), line.data()); };
  auto service = zelko::proxy::Service::build(*config, argv[1], options);
  if (!service) {
    std::fprintf(stderr, "%s\n", service.error().message().c_str());
    return 1;
  }
  auto ctx = zelko::Context::withCancel(zelko::Context::background());
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    ctx.cancel();
  });
  auto result = (*service)->run(ctx);
  waiter.join();
  if (!result && !result.error().is(zelko::ErrorKind::canceled)) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  return 0;
}
