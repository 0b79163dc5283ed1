#include <chrono>

#include "cloud/deploy.h"
#include "cloud/shell_quote.h"
#include "common/context.h"
#include "server/container.h"
#include "server/log_follow.h"

namespace zelko::cloud {

namespace {

// How long a follower under sudo gets to pass an interrupt on to docker before the KILL.
constexpr auto kFollowerStopGrace = std::chrono::seconds(3);

}  // namespace

Status streamRemoteLogsUntilReady(SshRunner& runner, const std::string& marker, const server::Seams& s) {
  const std::string command = "docker logs --follow --timestamps " + shellQuote(server::kContainerName);
  const bool viaSudo = !runner.isRoot();
  // Under sudo, exec makes the signals below reach sudo itself, not a shell in front of
  // it. A root session cannot be signalled at all (the server refuses signal requests
  // there), so as root the follower is tied to the session's input instead: a watcher
  // reads the channel and ends docker when the input closes, and the shell returns as
  // soon as docker ends by itself.
  const std::string remote =
      viaSudo ? "exec " + std::string(kSudoPrefix) + command
              : "exec 3<&0; " + command + " </dev/null & pid=$!; (read _ <&3; kill $pid) >/dev/null 2>&1 & " +
                    "exec 3<&-; wait $pid";
  auto proc = startRemote(runner.connection(), remote);
  if (!proc) return std::unexpected(proc.error());
  if (viaSudo) {
    (void)(*proc)->writeStdin(runner.connection().target().password + "\n");
    (*proc)->closeStdin();
  }
  auto result = server::followUntilMarker(**proc, marker, [&](std::string_view text) { s.out->writeOut(text); });
  // Whatever ended the follow, the remote command must not outlive it; the session
  // closes when proc goes. A KILL ends sudo but never reaches the root-owned docker it
  // started, and that one would follow on until it next writes to the closed channel;
  // sudo passes an interrupt on to it, so that comes first, with a short wait.
  if (viaSudo) {
    (*proc)->interrupt();
  } else {
    (*proc)->closeStdin();
  }
  (void)(*proc)->wait(Context::withTimeout(Context::background(), kFollowerStopGrace));
  (*proc)->kill();
  return result;
}

}  // namespace zelko::cloud
