#pragma once
// Reading what the docker tool says when it fails, and what this system offers to
// bring its engine back. The tool's own words are the best explanation a user can get,
// so every failed run keeps its last error lines (bounded) beside the exit status.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "common/paths.h"
#include "common/process.h"

namespace zelko::platform {

// At most this many of docker's last error lines, each cut to kDockerReasonLineMax bytes.
inline constexpr std::size_t kDockerReasonLines = 2;
inline constexpr std::size_t kDockerReasonLineMax = 300;

// docker's last meaningful lines of standard error, joined with "; ": blank lines and
// its "See 'docker … --help'." advice left out, control characters shown as \xNN.
// Empty when docker said nothing useful.
std::string dockerReason(std::string_view stderrText);

// Whether docker's words say that it could not reach its engine at all (engine down,
// socket missing or refused, no permission on the socket).
bool saysEngineUnreachable(std::string_view reason);

// The error of a failed docker run: the status error ("exit status N") followed by
// ": " and docker's reason when it gave one. It keeps the exit status as its kind and
// code, or ErrorKind::network when the engine could not be reached.
Error dockerFailure(const Error& status, std::string_view stderrText);

// The error for a docker tool that is not installed (ErrorKind::notFound).
Error dockerMissing();

// Whether a docker error means that no engine answered (ErrorKind::network) or that
// there is no docker tool at all (ErrorKind::notFound).
bool engineUnreachable(const Error& e);

// Runs docker with the given process settings, standard error captured whatever they
// ask for it (docker's reason for the error). On success the captured text is given to
// onStderr (for example to show docker's warnings); a start failure for a missing
// program is dockerMissing().
Result<ProcessResult> runDockerTool(ProcessRunner& runner, const Context& ctx, ProcessSpec spec);
// The same, judged: success, or dockerFailure.
Status runDockerToolChecked(ProcessRunner& runner, const Context& ctx, ProcessSpec spec,
                            std::string* stdoutText = nullptr);

// The capability that docker reports as unknown to its engine ("CAP_BPF" from
// `invalid CapAdd: unknown capability: "CAP_BPF"`), if any.
std::optional<std::string> unknownCapability(std::string_view reason);

// How to bring the engine up on this system, as lines to show under a failure line.
std::vector<std::string> engineStartAdvice(OsFamily os);

// Whether a process holding a published port is the engine's own port forwarding for
// a container (docker-proxy on Linux; Docker Desktop's back-end processes elsewhere).
// Such a process must never be killed: the engine would still hold the port and the
// other container would lose it.
bool isEngineProxyProcess(std::string_view processName, OsFamily os);

}  // namespace zelko::platform
