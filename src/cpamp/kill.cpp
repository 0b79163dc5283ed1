// Ending the tool's processes: the one its pid file names, those whose command line
// matches the install directory's pattern, and a single process by force.
#include <fmt/format.h>

#include "common/paths.h"
#include "cpamp/cpamp.h"
#include "internal.h"
#include "platform/listeners.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelko::cpamp {
namespace {

using namespace std::chrono_literals;

#ifndef _WIN32
// Terminate, give it up to killPolls × killPoll to go, then kill.
void endNamedProcess(int pid, const CPAMPSeams& seams) {
  if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return;
  ::kill(pid_t(pid), SIGTERM);
  Clock& clock = detail::clockOf(seams);
  for (int i = 0; i < seams.killPolls && ::kill(pid_t(pid), 0) == 0; ++i) clock.sleep(seams.killPoll);
  ::kill(pid_t(pid), SIGKILL);
}
#else
void endNamedProcess(int pid, const CPAMPSeams&) { (void)killProcessGroup(pid); }
#endif

void runPkill(const CPAMPSeams& seams, std::string_view signal, const std::string& pattern) {
  auto spec = makeSpec(seams.pkill, {std::string(signal), "-f", pattern}, StdinMode::none, OutputMode::discard,
                       OutputMode::discard);
  // pkill answers at once; the limit only keeps a stuck one from holding up the cleanup.
  (void)detail::runnerOf(seams).run(Context::withTimeout(Context::background(), 30s), spec);
}

}  // namespace

void killCPAMPProcess(const fs::path& installDir, const CPAMPSeams& seams) {
  // Written by the tool, not by us: read only a small regular file.
  if (auto content = readFile(installDir / "cpa-manager-plus.pid", kSmallFileCap)) {
    if (auto pid = parsePidFile(*content)) endNamedProcess(*pid, seams);
  }
  const auto pattern = cpampProcessPattern(installDir);
  runPkill(seams, "-TERM", pattern);
  detail::clockOf(seams).sleep(seams.pkillPause);
  runPkill(seams, "-KILL", pattern);
}

Status killProcessGroup(int pid) {
#ifndef _WIN32
  if (pid <= 0) return fail(fmt::format("invalid process id {}", pid));
  // A process that leads its own group (as our children do) takes its helpers along.
  const pid_t target = ::getpgid(pid_t(pid)) == pid_t(pid) ? -pid_t(pid) : pid_t(pid);
  if (::kill(target, SIGKILL) != 0) {
    const int err = errno;
    if (err == ESRCH) return fail(fmt::format("find process {}: no such process", pid), ErrorKind::notFound, err);
    return std::unexpected(errnoError(fmt::format("kill process {}", pid), err));
  }
  return {};
#else
  auto& killer = platform::systemProcessKiller();
  if (auto st = killer.open(pid); !st) return st;
  return killer.terminate(pid);
#endif
}

bool detail::childExited(int pid) {
#ifndef _WIN32
  siginfo_t info{};
  // WNOWAIT: look without reaping, so that the Process still collects the status.
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
#else
  (void)pid;
  return false;
#endif
}

}  // namespace zelko::cpamp
