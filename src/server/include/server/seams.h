#pragma once
// What the deployment flows use from the outside world, in one place so that tests
// can swap any of it, and the state of the run they serve. Every flow takes a Seams;
// systemSeams() gives the real process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/console.h"
#include "common/env.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"
#include "server/options.h"
#include "server/run_state.h"

namespace zelko::platform {
class ProcessKiller;
}

namespace zelko::server {

// The HTTP status of a GET request, or the error when no answer came within timeout.
using HttpStatusGetter = std::function<Result<int>(const std::string& url, std::chrono::milliseconds timeout)>;

struct Seams {
  RunState* run = nullptr;
  Console* out = nullptr;
  ProcessRunner* runner = nullptr;
  const Env* env = nullptr;
  Clock* clock = nullptr;
  platform::ProcessKiller* killer = nullptr;
  OsFamily os = currentOs();
  // Standard input: where prompts read their answers.
  int stdinFd = 0;
  // Where masked input echoes its stars (the console's standard output).
  int stdoutFd = 1;
  // Standard input is a character device (the interactive test of the prompts).
  std::function<bool()> stdinIsConsole;
  // Standard input is a terminal whose mode can be read (needed for masked input).
  std::function<bool()> stdinIsTerminal;
  HttpStatusGetter httpGet;
  std::function<bool()> isAdmin;
  std::function<Result<std::filesystem::path>()> executablePath;
  std::function<Result<std::filesystem::path>()> workingDir;
  // Ends the process with a status (after a failure line this is never reached:
  // Console::fatalLine ends it). Used for the plain exits of the flows.
  std::function<void(int)> exit;

  Options& opts() const { return run->opts; }
  bool quiet() const { return run->opts.quiet; }
};

// The real process for run: console(), the system process runner, environment, clock
// and file system.
Seams systemSeams(RunState& run);

}  // namespace zelko::server
