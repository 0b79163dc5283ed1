#include "cloud/deploy.h"
#include "cloud/shell_quote.h"
#include "installer/container.h"
#include "installer/log_follow.h"

namespace zelko::cloud {

Status streamRemoteLogsUntilReady(SshRunner& runner, const std::string& marker, const installer::Seams& s) {
  const std::string command = "docker logs --follow --timestamps " + shellQuote(installer::kContainerName);
  const bool viaSudo = !runner.isRoot();
  auto proc = startRemote(runner.connection(), viaSudo ? std::string(kSudoPrefix) + command : command);
  if (!proc) return std::unexpected(proc.error());
  if (viaSudo) {
    (void)(*proc)->writeStdin(runner.connection().target().password + "\n");
    (*proc)->closeStdin();
  }
  auto result = installer::followUntilMarker(**proc, marker, [&](std::string_view text) { s.out->writeOut(text); });
  // Whatever ended the follow, the remote command must not outlive it; the session
  // closes when proc goes.
  (*proc)->kill();
  return result;
}

}  // namespace zelko::cloud
