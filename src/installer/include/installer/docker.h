#pragma once
// The local Docker engine, always through the `docker` tool: run it silently or for
// its output, find it, wait for the engine, start it, pull images, and ask whether
// the server container exists or runs. Stateless; safe to call from any thread.
#include <chrono>
#include <string>
#include <vector>

#include "common/error.h"
#include "server/seams.h"

namespace zelko::installer {

using Args = std::vector<std::string>;

// Runs docker with args, stdin on the null device, standard output discarded.
// A start failure or "exit status N" is the error, followed by docker's last error
// lines when it said why (platform::dockerFailure); an engine that cannot be reached
// is ErrorKind::network, a missing docker tool ErrorKind::notFound.
Status dockerSilent(const Args& args, ProcessRunner& runner);
Status dockerSilent(const Args& args, const server::Seams& s);

struct DockerOutput {
  std::string text;  // standard output, trimmed; given even when the run failed
  Status status;
};
DockerOutput dockerOutput(const Args& args, ProcessRunner& runner);
DockerOutput dockerOutput(const Args& args, const server::Seams& s);

// "'docker' binary not found on PATH" unless docker is found on PATH. Runs nothing.
Status checkDockerInstalled(const server::Seams& s);

// Probes "docker info" at once and then every 2 seconds until it succeeds or limit
// has passed: "docker not ready after <limit>".
Status waitForDocker(std::chrono::seconds limit, const server::Seams& s);

// Starts the engine without waiting for it to be ready. Windows: Docker Desktop from
// %ProgramFiles% (or %ProgramFiles(x86)%). macOS: open -a Docker. Linux: Docker
// Desktop's user service when Docker Desktop is installed, else the system service.
Status startDockerDesktop(const server::Seams& s);

// The path of Docker Desktop's executable on Windows; exists decides whether the
// first candidate is there.
std::string windowsDockerDesktopPath(const Env& env, const std::function<bool(const std::string&)>& exists);

// docker pull ref, its progress shown unless --quiet; docker's reason in the error.
Status pullImage(const std::string& ref, const server::Seams& s);

// Whether the image ref is present in the engine's local store.
bool imagePresent(const std::string& ref, const server::Seams& s);

// Whether the container "devarizarar" exists (runningOnly: runs), with the engine's
// failure kept: callers that must tell "no container" from "no engine" use this.
Result<bool> containerFound(bool runningOnly, const server::Seams& s);

// Removes the container "devarizarar" when it was created but never started (what a
// docker run that the engine refused leaves behind); any other container stays.
Status removeUnstartedContainer(const server::Seams& s);

// Whether a container named exactly "devarizarar" exists (stopped counts) / runs.
// Every failure counts as false.
bool containerExists(ProcessRunner& runner);
bool containerExists(const server::Seams& s);
bool containerRunning(ProcessRunner& runner);
bool containerRunning(const server::Seams& s);

}  // namespace zelko::installer
