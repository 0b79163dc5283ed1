#pragma once
// The local install, administrative rights (an elevated worker for install, an
// elevated re-run for update) and the hand-off to the desktop monitor.
#include <functional>
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

// The local install, once edition, mode and environment are settled: runs worker (the
// install-worker command) in this process when it has rights, else the install-worker
// command in an elevated child; then starts the monitor.
void runInstall(const server::Seams& s, const std::function<void()>& worker);

// The five desktop-session variables that are set and not empty, as NAME=value.
std::vector<std::string> desktopSessionEnvArgs(const Env& env);
// The same, then HOME when set and not empty.
std::vector<std::string> rootElevationEnvArgs(const Env& env);

// The argument vector given to sudo for the elevated worker (after "sudo").
Result<std::vector<std::string>> privilegedWorkerArgs(const server::Seams& s);
// Runs the worker as root through sudo, sharing this console, and waits for it.
Status runInstallWorkerAsPrivilegedChild(const server::Seams& s);

// Returns only with administrative rights; otherwise re-runs the update elevated
// (Windows: the UAC prompt through PowerShell; elsewhere sudo) and ends the process.
void ensurePrivileged(const server::Seams& s);
// Windows: re-runs "update" and its options through the UAC prompt, waits for the
// elevated copy and ends the process with status 0.
void promptWindowsUAC(const server::Seams& s);

// Starts "<this program> monitor <options>" detached, unless --quiet.
Status launchGUIMonitorFromCurrentUser(const server::Seams& s);
Status startGUIMonitor(const server::Seams& s);
Status spawnDetachedMonitor(const server::Seams& s);

// The arguments of the log follow after start and update: from startedAt (the
// container's State.StartedAt) on, or the whole log when it is empty or the engine's
// zero time.
std::vector<std::string> followLogArgs(const std::string& startedAt);

// After start and update: hands over to the monitor, or follows the container's log
// when the monitor cannot start (and always under --quiet).
void streamContainerLogs(const server::Seams& s);

}  // namespace zelko::installer
