#include "installer/docker.h"

#include <filesystem>

#include "common/text.h"
#include "server/container.h"
#include "common/process.h"

namespace zelko::installer {

using namespace server;

namespace {

ProcessSpec dockerSpec(const Args& args) {
  return makeSpec("docker", args);
}

Status runDocker(const ProcessSpec& spec, ProcessRunner& runner) {
  auto result = runner.run(Context::background(), spec);
  if (!result) return std::unexpected(result.error());
  return result->status();
}

Status runDocker(const ProcessSpec& spec, const Seams& s) { return runDocker(spec, *s.runner); }

std::string containerNameFilter() { return std::string("name=^") + kContainerName + "$"; }

}  // namespace

Status dockerSilent(const Args& args, ProcessRunner& runner) {
  auto spec = dockerSpec(args);
  spec.stdoutMode = OutputMode::discard;
  spec.stderrMode = OutputMode::discard;
  return runDocker(spec, runner);
}

Status dockerSilent(const Args& args, const Seams& s) { return dockerSilent(args, *s.runner); }

DockerOutput dockerOutput(const Args& args, ProcessRunner& runner) {
  auto spec = dockerSpec(args);
  spec.stdoutMode = OutputMode::capture;
  spec.stderrMode = OutputMode::discard;
  auto result = runner.run(Context::background(), spec);
  if (!result) return {"", std::unexpected(result.error())};
  return {std::string(trimSpace(result->out)), result->status()};
}

DockerOutput dockerOutput(const Args& args, const Seams& s) { return dockerOutput(args, *s.runner); }

Status checkDockerInstalled(const Seams& s) {
  if (!lookPath("docker", *s.env)) return fail("'docker' binary not found on PATH", ErrorKind::notFound);
  return {};
}

Status waitForDocker(std::chrono::seconds limit, const Seams& s) {
  const auto deadline = s.clock->now() + limit;
  while (s.clock->now() < deadline) {
    if (dockerSilent({"info"}, s)) return {};
    s.clock->sleep(std::chrono::seconds(2));
  }
  return fail("docker not ready after " + formatDuration(limit), ErrorKind::deadlineExceeded);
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
      return runDocker(makeSpec("open", {"-a", "Docker"}, StdinMode::none, OutputMode::discard, OutputMode::discard), s);
    case OsFamily::linux: {
      // Docker Desktop for Linux runs as a user service; the plain engine as a
      // system service.
      std::error_code ec;
      const bool desktop = std::filesystem::exists("/opt/docker-desktop", ec);
      return runDocker(makeSpec("systemctl", desktop ? Args{"--user", "start", "docker-desktop"} : Args{"start", "docker"},
                                StdinMode::none, OutputMode::discard, OutputMode::discard),
                       s);
    }
  }
  return fail("starting Docker is not supported on this system");
}

Status pullImage(const std::string& ref, const Seams& s) {
  auto spec = dockerSpec({"pull", ref});
  const auto mode = s.quiet() ? OutputMode::discard : OutputMode::inherit;
  spec.stdoutMode = mode;
  spec.stderrMode = mode;
  return runDocker(spec, s);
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
