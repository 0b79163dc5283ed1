#pragma once
// Which processes listen on a host port (TCP listeners and UDP endpoints alike), and
// ending them by force.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"

namespace zelko::platform {

// The PowerShell script that lists the owning process ids of port's TCP listeners
// and UDP endpoints, one per line.
std::string windowsListenerScript(std::string_view port);

// The process ids in PowerShell's output: each line trimmed (carriage returns too),
// lines that are not decimal integers skipped, duplicates removed, ascending.
std::vector<int> parsePidLines(std::string_view output);

// Runs "powershell -NoProfile -NonInteractive -Command <script>". Exit status 1 with
// empty output means no listeners; any other failure is the error.
Result<std::vector<int>> windowsPIDsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                                    std::string_view port);

// The process ids named as pid=<number> in a socket listing, distinct and ascending.
std::vector<int> parsePidFields(std::string_view output);

// The argument vector of "ss" that lists the TCP listeners and UDP sockets bound to
// port, with their owning processes.
std::vector<std::string> ssListenerArgs(std::string_view port);

// Runs "ss" (iproute2) and reads the pid=<number> fields of its process column.
Result<std::vector<int>> ssPIDsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                               std::string_view port);

// This system's way: PowerShell on Windows, ss elsewhere.
Result<std::vector<int>> pidsListeningOnPort(ProcessRunner& runner, const Context& ctx,
                                             std::string_view port, OsFamily os = currentOs());

// The names of running processes, by id: /proc/<pid>/comm on Linux, "ps -o comm=" on
// macOS, Get-Process through PowerShell on Windows. An id whose name cannot be read is
// left out; names are cut at 64 bytes.
std::map<int, std::string> processNames(ProcessRunner& runner, const Context& ctx, const std::vector<int>& pids,
                                        OsFamily os = currentOs());

// The PowerShell script that prints "<id> <name>" for each of the processes.
std::string windowsProcessNameScript(const std::vector<int>& pids);

// "<id> <name>" lines (PowerShell's or ps's output): the first word a decimal id, the
// rest of the line the name; other lines skipped.
std::map<int, std::string> parseIdNameLines(std::string_view output);

// Ending a process by force, in two steps so that each can fail with its own
// message: open (the process exists and may be signalled) and terminate (Windows:
// immediate termination; elsewhere SIGKILL).
class ProcessKiller {
 public:
  virtual ~ProcessKiller() = default;
  virtual Status open(int pid) = 0;
  virtual Status terminate(int pid) = 0;
};
ProcessKiller& systemProcessKiller();

}  // namespace zelko::platform
