#pragma once
// The stored Controller session: the gateway's base URL and the bearer token that a
// device login obtained. Kept in "controller-session.json" in the client
// configuration directory.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/env.h"
#include "common/error.h"

namespace zelko::controller {

namespace fs = std::filesystem;

struct ControllerSession {
  std::string gateway;
  std::string token;
};

// The folder "zelko-client" in the user's configuration directory.
Result<fs::path> clientConfigDir(const Env& env = systemEnv());
Result<fs::path> controllerSessionPath(const Env& env = systemEnv());

// The session as stored. Fails with "no Controller session; ..." (ErrorKind::notFound)
// when none was saved, and refuses a session whose gateway is no longer trusted or
// whose token is blank.
Result<ControllerSession> loadControllerSession(const Env& env = systemEnv());

// Replaces the stored session whole: readers see the old file or the new one. The
// gateway is stored as given (callers pass the normalised URL) after checking it.
Status saveControllerSession(std::string_view gateway, std::string_view token, const Env& env = systemEnv());

}  // namespace zelko::controller
