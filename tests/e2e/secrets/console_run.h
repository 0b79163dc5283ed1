#pragma once
// Runs a program with standard input on a pseudo-terminal (so that masked prompts ask)
// and its two output streams in files; each answer is typed once its prompt has shown
// on standard output. `tick`, when given, is called with the process id every 10 ms
// while the program runs (to interrupt it once the test has seen what it waits for).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support/files.h"
#include "test_support/pseudo_terminal.h"

namespace zelko::secrets_audit {

struct ConsoleOutcome {
  int status = -1;
  std::string out, err;
  bool timedOut = false;
};

using Answers = std::vector<std::pair<std::string, std::string>>;

inline ConsoleOutcome runOnConsole(const std::string& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env, const Answers& answers,
                                   const std::filesystem::path& outputDir, const std::string& name,
                                   std::chrono::seconds limit = std::chrono::seconds(120),
                                   const std::function<void(pid_t)>& tick = {}) {
  using namespace std::chrono_literals;
  zelko::testing::PseudoTerminal terminal;
  const auto outPath = outputDir / (name + ".out");
  const auto errPath = outputDir / (name + ".err");
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = terminal.start(argv, envText, outFd, errFd);
  ::close(outFd);
  ::close(errFd);
  ConsoleOutcome outcome;
  std::size_t next = 0, seen = 0;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timedOut = true;
      break;
    }
    if (next < answers.size()) {
      const auto out = zelko::testing::slurp(outPath);
      if (const auto at = out.find(answers[next].first, seen); at != std::string::npos) {
        seen = at + answers[next].first.size();
        terminal.type(answers[next].second);
        ++next;
      }
    }
    if (tick) tick(pid);
    std::this_thread::sleep_for(10ms);
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = zelko::testing::slurp(outPath);
  outcome.err = zelko::testing::slurp(errPath);
  return outcome;
}

}  // namespace zelko::secrets_audit
