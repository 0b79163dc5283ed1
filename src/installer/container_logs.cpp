#include "installer/container_logs.h"

#include "common/process.h"
#include "installer/docker.h"
#include "server/container.h"
#include "server/log_follow.h"

namespace zelko::installer {

using namespace server;

Status streamContainerLogsUntilReady(const std::string& marker, const Seams& s) {
  if (!containerRunning(s) || s.quiet()) return {};
  std::string header = "\n→ Streaming container logs until readiness:\n";
  for (int i = 0; i < 60; ++i) header += "─";
  header += "\n";
  s.out->writeOut(header);
  auto proc = s.runner->start(makeSpec("docker", {"logs", "--follow", "--timestamps", kContainerName},
                                       StdinMode::none, OutputMode::capture, OutputMode::merge));
  if (!proc) return std::unexpected(proc.error());
  auto result = followUntilMarker(**proc, marker, [&](std::string_view text) { s.out->writeOut(text); });
  // Whatever ended the follow, the log process must not outlive it.
  (*proc)->kill();
  return result;
}

}  // namespace zelko::installer
