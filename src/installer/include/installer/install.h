#pragma once
// The install command, administrative rights (an elevated worker for install, an
// elevated re-run for update) and the hand-off to the desktop monitor.
#include <string>
#include <vector>

#include "common/env.h"
#include "common/error.h"
#include "installer/seams.h"

namespace zelko::installer {

// The `install` command: asks edition, mode and environment here, runs the worker
// in this process (with rights) or in an elevated child, then starts the monitor.
void runInstall(const Seams& s = defaultSeams());

// The five desktop-session variables that are set and not empty, as NAME=value.
std::vector<std::string> desktopSessionEnvArgs(const Env& env);
// The same, then HOME when set and not empty.
std::vector<std::string> rootElevationEnvArgs(const Env& env);

// The argument vector given to sudo for the elevated worker (after "sudo").
Result<std::vector<std::string>> privilegedWorkerArgs(const Seams& s);
// Runs the worker as root through sudo, sharing this console, and waits for it.
Status runInstallWorkerAsPrivilegedChild(const Seams& s = defaultSeams());

// Returns only with administrative rights; otherwise re-runs the update elevated
// (Windows: the UAC prompt through PowerShell; elsewhere sudo) and ends the process.
void ensurePrivileged(const Seams& s = defaultSeams());
// Windows: re-runs "update" and its options through the UAC prompt, waits for the
// elevated copy and ends the process with status 0.
void promptWindowsUAC(const Seams& s = defaultSeams());

// Starts "<this program> monitor <options>" detached, unless --quiet.
Status launchGUIMonitorFromCurrentUser(const Seams& s = defaultSeams());
Status startGUIMonitor(const Seams& s = defaultSeams());
Status spawnDetachedMonitor(const Seams& s = defaultSeams());

// After start and update: hands over to the monitor, or follows the container's log
// when the monitor cannot start (and always under --quiet).
void streamContainerLogs(const Seams& s = defaultSeams());

}  // namespace zelko::installer
