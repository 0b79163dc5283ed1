#pragma once
// Asking the local Docker engine over its Unix socket whether a container runs,
// without starting the docker tool. The monitor asks this once a second all day;
// a process per question costs far more CPU than one local HTTP request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/env.h"
#include "common/paths.h"
#include "net/http_client.h"

namespace zelko::net {

// One question to the engine is bounded: it never holds the caller longer than this,
// and reads at most this much of the list (one container's entry is a few KiB).
inline constexpr std::chrono::milliseconds kEngineTimeout{500};
inline constexpr std::size_t kEngineBodyCap = std::size_t(256) << 10;

// The sockets to ask, in order, for the engine the docker tool would use. Empty when
// only the tool itself can tell: on Windows (Docker Desktop listens on a named pipe,
// which our HTTP client does not open), and when DOCKER_HOST names anything but a unix://
// socket or a context other than the default one is chosen (DOCKER_CONTEXT, or
// currentContext in the tool's config.json), so nothing set up for the tool is
// bypassed. Otherwise: the socket of DOCKER_HOST; else the rootless engine's socket
// under XDG_RUNTIME_DIR when it exists, then /var/run/docker.sock.
std::vector<std::string> dockerEngineSockets(const Env& env, OsFamily os);

enum class EngineAnswer {
  running,     // a container with exactly this name is in the running state
  notRunning,  // the engine answered: no such container runs (or it refused the question)
  noAnswer,    // nothing usable came back: no socket, refused, timed out, not the engine
};

// Lists the running containers whose name matches the name exactly, through the
// socket. An HTTP error status is an answer (the tool would fail the same way, and
// any failure counts as not running); a transport failure, a time-out, a cut body or a
// body that is not a container list is no answer.
// The question ends early when ctx does.
EngineAnswer askEngineContainerRunning(HttpClient& client, const Context& ctx, const std::string& socket,
                                       std::string_view name, std::chrono::milliseconds timeout = kEngineTimeout);

// Whether the named container runs: the first socket that answers decides; when none
// does, or there is none to ask, the docker tool does (askTool).
bool containerRunningViaEngine(HttpClient& client, const Context& ctx, const std::vector<std::string>& sockets,
                               std::string_view name, const std::function<bool()>& askTool,
                               std::chrono::milliseconds timeout = kEngineTimeout);

}  // namespace zelko::net
