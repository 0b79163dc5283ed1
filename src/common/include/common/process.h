#pragma once
// One way to run child processes: exact argument vectors, no shell, and every
// non-zero exit turned into "exit status N".
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/env.h"
#include "common/error.h"

namespace zelko {

enum class StdinMode {
  none,     // the null device
  inherit,  // this process's standard input
  pipe,     // ProcessSpec::stdinData for run(); writeStdin() for start()
};

enum class OutputMode {
  capture,  // collected into ProcessResult (stdout: out, stderr: err) or read()
  merge,    // stderr only: goes wherever stdout goes, interleaved in order
  inherit,  // passed through to this process's stream
  discard,  // the null device
};

struct ProcessSpec {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  StdinMode stdinMode = StdinMode::none;
  std::string stdinData;
  OutputMode stdoutMode = OutputMode::capture;
  OutputMode stderrMode = OutputMode::capture;
  // Entries added to (or replacing those of) this process's environment.
  std::vector<std::pair<std::string, std::string>> extraEnv;
  std::optional<std::string> workDir;
  // A new process group (kill and interrupt reach the whole group)...
  bool newProcessGroup = false;
  // ...or a new session without a controlling terminal.
  bool newSession = false;
  // Captured output held at once, per stream: what the caller has not read() yet.
  // Beyond it the child's output is still drained (it never blocks on a full pipe)
  // but dropped, and wait() reports the overflow instead of a cut result.
  std::size_t captureLimit = kDefaultCaptureLimit;
  static constexpr std::size_t kDefaultCaptureLimit = 64u << 20;
};

// A child-process description in one expression.
inline ProcessSpec makeSpec(std::string program, std::vector<std::string> args, StdinMode in = StdinMode::none,
                            OutputMode out = OutputMode::capture, OutputMode err = OutputMode::capture) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.stdinMode = in;
  spec.stdoutMode = out;
  spec.stderrMode = err;
  return spec;
}

struct ProcessResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;

  bool success() const { return exitCode == 0; }
  // Success, or "exit status N" (ErrorKind::exitStatus, code N), or "signal: killed".
  Status status() const;
};

// A started child whose streams the caller drives.
class Process {
 public:
  virtual ~Process() = default;
  virtual int pid() const = 0;
  // Standard input in StdinMode::pipe.
  virtual Status writeStdin(std::string_view data) = 0;
  virtual void closeStdin() = 0;
  // The next piece of captured standard output (with stderr when merged); nullopt at
  // end of output. Fails with the context's error when it ends first.
  virtual Result<std::optional<std::string>> read(const Context& ctx) = 0;
  // Waits for the exit; output not yet read is collected into the result. Fails
  // (after the child has ended) when captured output passed ProcessSpec::captureLimit.
  virtual Result<ProcessResult> wait(const Context& ctx) = 0;
  virtual void kill() = 0;       // SIGKILL (the group when it has its own)
  virtual void interrupt() = 0;  // SIGINT (the group when it has its own)
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs to the end. The child is killed when the context ends first, and the
  // context's error is returned. A non-zero exit is not an error here: see status().
  // The default starts the child, feeds ProcessSpec::stdinData and waits.
  virtual Result<ProcessResult> run(const Context& ctx, const ProcessSpec& spec);
  // Starts the child and hands its streams to the caller. A Process destroyed before
  // it was waited for kills and reaps its child.
  virtual Result<std::unique_ptr<Process>> start(const ProcessSpec& spec) = 0;
  // Starts a child that outlives this process: new session, standard streams on the
  // null device, never waited for. Gives its process id.
  virtual Result<int> startDetached(const ProcessSpec& spec) = 0;
};

// The operating system's runner.
ProcessRunner& systemProcessRunner();

// Appends data to a captured stream held within limit; false (and nothing appended
// past the limit) once it would grow beyond it.
bool appendCaptured(std::string& into, std::string_view data, std::size_t limit);
// The error wait() gives for output beyond the limit.
Error captureOverflowError(std::size_t limit);

// run() followed by status(): the result on exit 0, else the status error.
Result<ProcessResult> runChecked(ProcessRunner& runner, const Context& ctx,
                                 const ProcessSpec& spec);

// Finds an executable: a name with a directory separator is used as it is; otherwise
// each entry of pathList (separated by listSeparator) is tried, and on Windows each
// extension of pathExt (";"-separated, such as ".COM;.EXE;.BAT;.CMD") unless the name
// already has one of them. isExecutable decides whether a candidate qualifies.
// Error: "exec: %q: executable file not found in $PATH" (ErrorKind::notFound).
struct LookPathRules {
  char listSeparator = ':';
  bool windows = false;
  std::string pathExt;
};
Result<std::string> lookPathIn(std::string_view name, std::string_view pathList,
                               const LookPathRules& rules,
                               const std::function<bool(const std::string&)>& isExecutable);
// lookPathIn with this system's PATH, PATHEXT and executable test.
Result<std::string> lookPath(std::string_view name, const Env& env = systemEnv());

}  // namespace zelko
