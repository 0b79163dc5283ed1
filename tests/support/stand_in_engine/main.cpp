// The stand-in engine as a program, for the footprint bench and manual runs:
//   stand_in_engine SOCKET [--docker-state DIR] [--mode serve|refuse|hang|garbage|error]
// It serves until SIGTERM or SIGINT. Without --docker-state it lists one running
// container named devarizarar.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "stand_in_engine/stand_in_engine.h"

using zelko::testsupport::StandInEngine;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: stand_in_engine SOCKET [--docker-state DIR] [--mode MODE]\n";
    return 2;
  }
  const std::map<std::string, StandInEngine::Mode> modes = {
      {"serve", StandInEngine::Mode::serve}, {"refuse", StandInEngine::Mode::refuse},
      {"hang", StandInEngine::Mode::hang},   {"garbage", StandInEngine::Mode::garbage},
      {"error", StandInEngine::Mode::error}};
  std::string state;
  StandInEngine::Mode mode = StandInEngine::Mode::serve;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--docker-state") == 0) {
      state = argv[i + 1];
    } else if (std::strcmp(argv[i], "--mode") == 0 && modes.contains(argv[i + 1])) {
      mode = modes.at(argv[i + 1]);
    } else {
      std::cerr << "stand_in_engine: unknown argument " << argv[i] << "\n";
      return 2;
    }
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the serving thread inherits the mask
  StandInEngine engine(argv[1], mode);
  if (state.empty()) {
    engine.setContainers({{"devarizarar", "running"}});
  } else {
    engine.followDockerState(state);
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
