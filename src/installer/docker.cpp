#include "installer/docker.h"

#include <filesystem>

#include "common/text.h"
#include "server/container.h"
#include "common/process.h"
#include "platform/docker_tool.h"

namespace zelko::installer {

using namespace server;

namespace {

ProcessSpec dockerSpec(const Args& args) {
  return makeSpec("docker", args);
}

// Runs a program other than docker (the engine's starters), judged by its status.
Status runProgram(const ProcessSpec& spec, const Seams& s) {
  auto result = s.runner->run(Context::background(), spec);
  if (!result) return std::unexpected(result.error());
  return result->status();
}

std::string containerNameFilter() { return std::string("name=^") + kContainerName + "$"; }

}  // namespace

Status dockerSilent(const Args& args, ProcessRunner& runner) {
  auto spec = dockerSpec(args);
  spec.stdoutMode = OutputMode::discard;
  return platform::runDockerToolChecked(runner, Context::background(), std::move(spec));
}

Status dockerSilent(const Args& args, const Seams& s) { return dockerSilent(args, *s.runner); }

DockerOutput dockerOutput(const Args& args, ProcessRunner& runner) {
  auto spec = dockerSpec(args);
  spec.stdoutMode = OutputMode::capture;
  std::string out;
  auto st = platform::runDockerToolChecked(runner, Context::background(), std::move(spec), &out);
  return {std::string(trimSpace(out)), st};
}

DockerOutput dockerOutput(const Args& args, const Seams& s) { return dockerOutput(args, *s.runner); }

Status checkDockerInstalled(const Seams& s) {
  if (!lookPath("docker", *s.env)) return fail("'docker' binary not found on PATH", ErrorKind::notFound);
  return {};
}

Status waitForDocker(std::chrono::seconds limit, const Seams& s) {
  const auto deadline = s.clock->now() + limit;
  Error last;
  while (s.clock->now() < deadline) {
    auto st = dockerSilent({"info"}, s);
    if (st) return {};
    last = st.error();
    s.clock->sleep(std::chrono::seconds(2));
  }
  const auto text = "docker not ready after " + formatDuration(limit);
  // docker's own words from the last probe say why (engine down, no access, no tool).
  if (!last.message().empty()) return std::unexpected(Error::wrap(text, last));
  return fail(text, ErrorKind::deadlineExceeded);
}

std::string windowsDockerDesktopPath(const Env& env, const std::function<bool(const std::string&)>& exists) {
  const auto join = [](std::string base) {
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    return base + "Docker\\Docker\\Docker Desktop.exe";
  };
  auto first = join(env.get("ProgramFiles"));
  if (exists(first)) return first;
  return join(env.get("ProgramFiles(x86)"));
}

Status startDockerDesktop(const Seams& s) {
  switch (s.os) {
    case OsFamily::windows: {
      auto path = windowsDockerDesktopPath(*s.env, [](const std::string& p) {
        std::error_code ec;
        (void)std::filesystem::status(p, ec);
        return !ec;
      });
      auto pid = s.runner->startDetached(makeSpec(path, {}));
      if (!pid) return std::unexpected(pid.error());
      return {};
    }
    case OsFamily::macos:
      return runProgram(makeSpec("open", {"-a", "Docker"}, StdinMode::none, OutputMode::discard, OutputMode::discard), s);
    case OsFamily::linux: {
      // Docker Desktop for Linux runs as a user service; the plain engine as a
      // system service.
      std::error_code ec;
      const bool desktop = std::filesystem::exists("/opt/docker-desktop", ec);
      return runProgram(makeSpec("systemctl", desktop ? Args{"--user", "start", "docker-desktop"} : Args{"start", "docker"},
                                StdinMode::none, OutputMode::discard, OutputMode::discard),
                       s);
    }
  }
  return fail("starting Docker is not supported on this system");
}

Status pullImage(const std::string& ref, const Seams& s) {
  // Progress on standard output is shown as it comes; standard error is kept for the
  // reason of a failure and shown afterwards when the pull worked (docker's warnings).
  auto spec = dockerSpec({"pull", ref});
  spec.stdoutMode = s.quiet() ? OutputMode::discard : OutputMode::inherit;
  auto result = platform::runDockerTool(*s.runner, Context::background(), std::move(spec));
  if (!result) return std::unexpected(result.error());
  if (auto st = result->status(); !st) return std::unexpected(platform::dockerFailure(st.error(), result->err));
  if (!s.quiet() && !result->err.empty()) s.out->writeErr(result->err);
  return {};
}

bool imagePresent(const std::string& ref, const Seams& s) {
  return static_cast<bool>(dockerSilent({"image", "inspect", ref}, s));
}

Result<bool> containerFound(bool runningOnly, const Seams& s) {
  auto out = dockerOutput({"ps", runningOnly ? "-q" : "-aq", "--filter", containerNameFilter()}, s);
  if (!out.status) return std::unexpected(out.status.error());
  return !out.text.empty();
}

Status removeUnstartedContainer(const Seams& s) {
  auto state = dockerOutput({"inspect", "--format", "{{.State.Status}}", kContainerName}, s);
  // No container, or one that ran: nothing of this launch to clean up.
  if (!state.status || state.text != "created") return {};
  return dockerSilent({"rm", "--force", kContainerName}, s);
}

bool containerExists(ProcessRunner& runner) {
  auto out = dockerOutput({"ps", "-aq", "--filter", containerNameFilter()}, runner);
  return out.status && !out.text.empty();
}

bool containerExists(const Seams& s) { return containerExists(*s.runner); }

bool containerRunning(ProcessRunner& runner) {
  auto out = dockerOutput({"ps", "-q", "--filter", containerNameFilter()}, runner);
  return out.status && !out.text.empty();
}

bool containerRunning(const Seams& s) { return containerRunning(*s.runner); }

}  // namespace zelko::installer
