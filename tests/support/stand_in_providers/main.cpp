// A stand-in provider as a program, for benchmarks and manual runs:
//   stand_in_provider openai|claude|gemini <port>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "stand_in_providers/stand_in_provider.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stand_in_provider openai|claude|gemini <port>\n");
    return 2;
  }
  const std::string kind = argv[1];
  using zelko::testsupport::ProviderKind;
  const ProviderKind k = kind == "claude" ? ProviderKind::claude : kind == "gemini" ? ProviderKind::gemini : ProviderKind::openai;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  zelko::testsupport::StandInProvider provider(k, static_cast<std::uint16_t>(std::atoi(argv[2])));
  provider.setRecording(false);
  std::printf("%u\n", provider.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
